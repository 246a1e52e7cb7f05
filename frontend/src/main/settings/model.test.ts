import { afterEach, describe, expect, it, vi } from "vitest";
import {
  ABOUT_ROWS,
  FIRST_SECTION,
  RELEASE,
  SECTIONS,
  THEME_PILLS,
  fetchLocalServerOn,
  quitApp,
  switchLocalServer,
} from "./model";
import type { Invoke } from "../../shell";
import { standIn } from "../../shell/standIn";

type Call = { cmd: string; args?: Record<string, unknown> };

// A native side that answers from a table and records what it was asked.
function fakeNative(replies: Record<string, () => unknown>): { invoke: Invoke; calls: Call[] } {
  const calls: Call[] = [];
  const invoke = standIn(async (cmd, args) => {
    calls.push(args === undefined ? { cmd } : { cmd, args });
    const reply = replies[cmd];
    if (!reply) throw `unknown command ${cmd}`;
    return reply();
  });
  return { invoke, calls };
}

const fail = (text: string) => () => {
  throw text;
};

afterEach(() => {
  vi.restoreAllMocks();
});

describe("panel contents", () => {
  it("lists the five sections in order and opens on General", () => {
    expect(SECTIONS.map((s) => [s.id, s.label])).toEqual([
      ["general", "General"],
      ["personalbrain", "Personal Brain"],
      ["brainhealth", "Brain Health"],
      ["portable", "Portable Brain"],
      ["about", "About"],
    ]);
    expect(FIRST_SECTION).toBe("general");
  });

  it("names the theme pills", () => {
    expect(THEME_PILLS.map((p) => [p.label, p.value])).toEqual([
      ["Latte", "light"],
      ["Espresso", "dark"],
      ["Auto", "system"],
    ]);
  });

  it("carries the fixed release record and the About rows", () => {
    expect(RELEASE.version).toBe("0.1.16");
    expect(RELEASE.notes).toHaveLength(3);
    expect(ABOUT_ROWS.map((r) => r.value)).toEqual(["v0.1.16", "Local only", "Anonymous"]);
  });
});

describe("local model server switch", () => {
  it.each<[string, () => unknown, boolean | null, number]>([
    ["on", () => true, true, 0],
    ["off", () => false, false, 0],
    ["a failure keeps the switch", fail("no server"), null, 1],
    ["a reply that is not a bool keeps the switch", () => "yes", null, 1],
  ])("opening the panel: %s", async (_name, reply, position, consoleLines) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const { invoke, calls } = fakeNative({ get_shimmy_enabled: reply });
    expect(await fetchLocalServerOn(invoke)).toBe(position);
    expect(calls).toEqual([{ cmd: "get_shimmy_enabled" }]);
    expect(log).toHaveBeenCalledTimes(consoleLines);
  });

  it.each<[string, boolean, () => unknown, boolean[], boolean]>([
    ["off to on", false, () => null, [true], true],
    ["on to off", true, () => null, [false], true],
    ["a refusal shows the new position, then the old", false, fail("denied"), [true, false], false],
  ])("pressing it: %s", async (_name, current, reply, shown, accepted) => {
    const { invoke, calls } = fakeNative({ set_shimmy_enabled: reply });
    const positions: boolean[] = [];
    expect(await switchLocalServer(invoke, current, (on) => positions.push(on))).toBe(accepted);
    expect(positions).toEqual(shown);
    expect(calls).toEqual([{ cmd: "set_shimmy_enabled", args: { enabled: !current } }]);
  });
});

describe("quit", () => {
  it("sends quit_app and writes a refusal to the console", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const ok = fakeNative({ quit_app: () => null });
    await quitApp(ok.invoke);
    expect(ok.calls).toEqual([{ cmd: "quit_app" }]);
    expect(log).not.toHaveBeenCalled();

    const refused = fakeNative({ quit_app: fail("busy") });
    await quitApp(refused.invoke);
    expect(log).toHaveBeenCalledTimes(1);
  });
});
