import { describe, expect, it } from "vitest";
import {
  applyUpdate,
  runUpdateCheck,
  triggerPasses,
  WakeThrottle,
  type CheckTrigger,
  type UpdateHandle,
} from "./updates";

describe("update trigger throttle", () => {
  // one sequence of triggers at given times, expected pass or not for each
  const cases: Array<[string, Array<[CheckTrigger, number, boolean]>]> = [
    ["the first wake passes, even right at start", [["wake", 0, true]]],
    ["a second wake within 2,000 ms is blocked", [["wake", 5000, true], ["wake", 6999, false]]],
    ["a wake exactly 2,000 ms later passes", [["wake", 5000, true], ["wake", 7000, true]]],
    [
      "blocked wakes do not extend the window",
      [["wake", 0, true], ["wake", 1500, false], ["wake", 2000, true], ["wake", 3999, false]],
    ],
    ["refresh always passes", [["wake", 100, true], ["refresh", 101, true], ["refresh", 102, true], ["wake", 103, false]]],
    ["refresh does not use up the wake", [["refresh", 0, true], ["wake", 1, true]]],
    ["timer triggers pass and leave the throttle alone", [["first", 3000, true], ["wake", 3001, true], ["interval", 3002, true]]],
  ];
  it.each(cases)("%s", (_name, steps) => {
    const throttle = new WakeThrottle();
    for (const [trigger, at, passes] of steps) expect([trigger, at, triggerPasses(trigger, throttle, at)]).toEqual([trigger, at, passes]);
  });
});

type Log = string[];

function fakeUpdate(log: Log, failDownload = false): UpdateHandle {
  return {
    version: "0.2.0",
    download: async () => {
      log.push("download");
      if (failDownload) throw new Error("network");
    },
    install: async () => {
      log.push("install");
    },
  };
}

describe("update check", () => {
  const cases: Array<[string, { downloaded?: boolean; result?: "none" | "update" | "fail-check" | "fail-download" }, string[]]> = [
    ["nothing while an update waits", { downloaded: true }, []],
    ["no update: spinner on and off", { result: "none" }, ["checking:true", "later:1000", "check", "checking:false"]],
    [
      "update found: downloaded at once and offered",
      { result: "update" },
      ["checking:true", "later:1000", "check", "downloading:true", "download", "downloading:false", "ready:0.2.0", "checking:false"],
    ],
    ["failed check leaves no trace", { result: "fail-check" }, ["checking:true", "later:1000", "check", "downloading:false", "checking:false"]],
    [
      "failed download is not offered",
      { result: "fail-download" },
      ["checking:true", "later:1000", "check", "downloading:true", "download", "downloading:false", "checking:false"],
    ],
  ];
  it.each(cases)("%s", async (_name, opts, expected) => {
    const log: Log = [];
    await runUpdateCheck({
      hasDownloaded: () => Boolean(opts.downloaded),
      check: async () => {
        log.push("check");
        if (opts.result === "fail-check") throw new Error("offline");
        if (opts.result === "none") return null;
        return fakeUpdate(log, opts.result === "fail-download");
      },
      setChecking: (on) => log.push(`checking:${on}`),
      setDownloading: (on) => log.push(`downloading:${on}`),
      onReady: (u) => log.push(`ready:${u.version}`),
      later: (ms) => log.push(`later:${ms}`),
    });
    expect(log).toEqual(expected);
  });

  it("the spinner timer stops the spinner before a slow check ends", async () => {
    const log: Log = [];
    let release: (v: null) => void = () => {};
    let fire: () => void = () => {};
    const running = runUpdateCheck({
      hasDownloaded: () => false,
      check: () => new Promise<null>((r) => (release = r)),
      setChecking: (on) => log.push(`checking:${on}`),
      setDownloading: () => {},
      onReady: () => {},
      later: (_ms, fn) => (fire = fn),
    });
    fire();
    expect(log).toEqual(["checking:true", "checking:false"]);
    release(null);
    await running;
  });
});

describe("applying an update", () => {
  const cases: Array<[string, string | null, string[], boolean]> = [
    ["all steps in order", null, ["stop", "install", "relaunch"], true],
    ["failed server stop skips the rest", "stop", ["stop"], false],
    ["failed install skips the relaunch", "install", ["stop", "install"], false],
    ["failed relaunch", "relaunch", ["stop", "install", "relaunch"], false],
  ];
  it.each(cases)("%s", async (_name, failing, expected, ok) => {
    const log: Log = [];
    const step = (name: string) => async () => {
      log.push(name);
      if (failing === name) throw new Error(name);
    };
    const result = await applyUpdate({ stopLocalServer: step("stop"), install: step("install"), relaunch: step("relaunch") });
    expect(log).toEqual(expected);
    expect(result).toBe(ok);
  });
});
