import { describe, expect, it } from "vitest";
import { latestOnly } from "./latest";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("latestOnly", () => {
  it("drops an older answer that arrives after the latest one, in either order", async () => {
    for (const order of [
      [0, 1],
      [1, 0],
    ]) {
      const take = latestOnly();
      const used: string[] = [];
      const calls = [deferred<string>(), deferred<string>()];
      const done = calls.map((c) => take(c.promise, (v) => used.push(v)));
      const answers = ["before the change", "after the change"];
      for (const i of order) {
        calls[i].resolve(answers[i]);
        await done[i];
      }
      expect(used).toEqual(["after the change"]);
    }
  });

  it("takes every answer of calls that do not overlap", async () => {
    const take = latestOnly();
    const used: number[] = [];
    await take(Promise.resolve(1), (v) => used.push(v));
    await take(Promise.resolve(2), (v) => used.push(v));
    expect(used).toEqual([1, 2]);
  });

  it("passes a failure of the latest call on, and none of an older one's", async () => {
    const take = latestOnly();
    const older = deferred<number>();
    const olderDone = take(older.promise, () => {});
    const latest = take(Promise.reject(new Error("refused")), () => {});
    await expect(latest).rejects.toThrow("refused");
    older.resolve(1);
    await expect(olderDone).resolves.toBeUndefined();
  });
});
