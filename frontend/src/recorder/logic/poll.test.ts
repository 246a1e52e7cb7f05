import { describe, expect, it } from "vitest";
import { HIDDEN_POLL_MS, STATUS_POLL_MS, StatusPoller, type PollTimers } from "./poll";

// A clock and timers that move only when told.
class FakeTime implements PollTimers {
  private t = 0;
  private next = 1;
  private readonly pending = new Map<number, { at: number; fn: () => void }>();
  set(fn: () => void, ms: number): unknown {
    const id = this.next++;
    this.pending.set(id, { at: this.t + ms, fn });
    return id;
  }
  clear(handle: unknown): void {
    this.pending.delete(handle as number);
  }
  now(): number {
    return this.t;
  }
  // Moves the clock to `to`, firing every timer due on the way (and letting the rounds end).
  async advance(to: number): Promise<void> {
    for (;;) {
      await flush();
      let due: [number, { at: number; fn: () => void }] | null = null;
      for (const e of this.pending) if (e[1].at <= to && (due === null || e[1].at < due[1].at)) due = e;
      if (due === null) break;
      this.pending.delete(due[0]);
      this.t = due[1].at;
      due[1].fn();
    }
    this.t = to;
    await flush();
  }
}

async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

type Case = {
  name: string;
  // The window's visibility over time: [from ms, hidden].
  hidden: Array<[number, boolean]>;
  // Times at which the window was shown (the page asks for a round at once).
  shows?: number[];
  until: number;
  // How long each round takes.
  roundMs?: number;
  rounds: number[];
};

const cases: Case[] = [
  {
    name: "a shown pill asks every 400 ms",
    hidden: [[0, false]],
    until: 2000,
    rounds: [0, 400, 800, 1200, 1600, 2000],
  },
  {
    name: "a hidden pill asks every 30 s",
    hidden: [[0, true]],
    until: 2 * HIDDEN_POLL_MS + 1000,
    rounds: [0, HIDDEN_POLL_MS, 2 * HIDDEN_POLL_MS],
  },
  {
    name: "a pill that is shown asks at once, then every 400 ms",
    hidden: [
      [0, true],
      [1300, false],
    ],
    shows: [1300],
    until: 2200,
    rounds: [0, 1300, 1700, 2100],
  },
  {
    name: "a pill that is hidden asks every 30 s from its last round",
    hidden: [
      [0, false],
      [900, true],
    ],
    until: 1200 + HIDDEN_POLL_MS + 1000,
    rounds: [0, 400, 800, 1200, 1200 + HIDDEN_POLL_MS],
  },
  {
    name: "a round longer than the period is followed at once by the next, never overlapped",
    hidden: [[0, false]],
    roundMs: 700,
    until: 2200,
    rounds: [0, 700, 1400, 2100],
  },
  {
    name: "a show during a round gets one more round right after it",
    hidden: [
      [0, true],
      [100, false],
    ],
    shows: [100],
    roundMs: 300,
    until: 1000,
    rounds: [0, 300, 700],
  },
];

describe("StatusPoller", () => {
  it.each(cases.map((c) => [c.name, c] as const))("%s", async (_name, c) => {
    const time = new FakeTime();
    const started: number[] = [];
    let rounds = 0;
    let overlapping = false;
    let running = 0;
    const hiddenAt = (t: number): boolean => {
      let h = false;
      for (const [from, value] of c.hidden) if (t >= from) h = value;
      return h;
    };
    const poller = new StatusPoller(
      () => {
        started.push(time.now());
        rounds++;
        running++;
        if (running > 1) overlapping = true;
        if (!c.roundMs) {
          running--;
          return Promise.resolve();
        }
        return new Promise<void>((resolve) =>
          time.set(() => {
            running--;
            resolve();
          }, c.roundMs!),
        );
      },
      () => hiddenAt(time.now()),
      time,
    );
    poller.start();
    const events = [...(c.shows ?? [])].sort((a, b) => a - b);
    for (const at of events) {
      await time.advance(at);
      poller.now();
    }
    await time.advance(c.until);
    poller.stop();
    await time.advance(c.until + 60000);
    expect(started).toEqual(c.rounds);
    expect(rounds).toBe(c.rounds.length);
    expect(overlapping).toBe(false);
  });

  it("asks nothing after it is stopped", async () => {
    const time = new FakeTime();
    let rounds = 0;
    const poller = new StatusPoller(
      () => {
        rounds++;
        return Promise.resolve();
      },
      () => false,
      time,
    );
    poller.start();
    await time.advance(STATUS_POLL_MS * 2);
    poller.stop();
    poller.now();
    await time.advance(STATUS_POLL_MS * 10);
    expect(rounds).toBe(3);
  });
});
