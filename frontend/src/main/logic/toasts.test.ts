import { describe, expect, it } from "vitest";
import { newToastId, planToast, TOAST_MS, toastIcon, type ToastRequest, type ToastType } from "./toasts";

describe("toast plans", () => {
  const noop = () => {};
  // request, expected type, expected duration (0: stays), has actions
  const cases: Array<[string, ToastRequest, ToastType, number, boolean]> = [
    ["show defaults to success for 3 s", { kind: "show", message: "m" }, "success", 3000, false],
    ["show with type and duration", { kind: "show", message: "m", type: "error", durationMs: 5000 }, "error", 5000, false],
    ["show with duration 0 stays", { kind: "show", message: "m", type: "info", durationMs: 0 }, "info", 0, false],
    ["success", { kind: "success", message: "m" }, "success", 3000, false],
    ["error", { kind: "error", message: "m" }, "error", 3000, false],
    ["info", { kind: "info", message: "m" }, "info", 3000, false],
    ["confirm is info and stays", { kind: "confirm", message: "m", actions: [{ label: "OK", action: noop }] }, "info", 0, true],
  ];
  it.each(cases)("%s", (_name, req, type, duration, hasActions) => {
    const { toast, durationMs } = planToast(req, "id1");
    expect(toast).toMatchObject({ id: "id1", type, message: "m" });
    expect(durationMs).toBe(duration);
    expect(Boolean(toast.actions?.length)).toBe(hasActions);
  });

  it("lasts 3,000 ms by default", () => {
    expect(TOAST_MS).toBe(3000);
  });

  it("draws one icon per type", () => {
    const cases: Array<[ToastType, string]> = [
      ["success", "✓"],
      ["error", "✕"],
      ["info", "ℹ"],
    ];
    for (const [type, icon] of cases) expect(toastIcon(type)).toBe(icon);
  });
});

describe("toast ids", () => {
  it("are base-36 texts", () => {
    for (let i = 0; i < 50; i++) expect(newToastId()).toMatch(/^[0-9a-z]+$/);
  });

  it("differ when the random part repeats but the clock moved", () => {
    let t = 1000;
    const a = newToastId(() => 0.5, () => t);
    t += 1;
    const b = newToastId(() => 0.5, () => t);
    expect(a).not.toBe(b);
  });

  it("are unique over many toasts in one millisecond", () => {
    const ids = new Set<string>();
    for (let i = 0; i < 1000; i++) ids.add(newToastId(Math.random, () => 42));
    expect(ids.size).toBe(1000);
  });
});
