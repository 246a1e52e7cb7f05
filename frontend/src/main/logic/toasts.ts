// Toast records and how long each kind stays on screen.

export type ToastType = "success" | "error" | "info";
export type ToastAction = { label: string; action: () => void };
export type Toast = { id: string; type: ToastType; message: string; actions?: ToastAction[] };

export const TOAST_MS = 3000;

// A random base-36 text; the clock part keeps ids apart even if the random part repeats.
export function newToastId(random: () => number = Math.random, now: () => number = Date.now): string {
  const r = Math.floor(random() * 36 ** 8).toString(36);
  return now().toString(36) + r;
}

export type ToastRequest =
  | { kind: "show"; message: string; type?: ToastType; durationMs?: number }
  | { kind: "success" | "error" | "info"; message: string }
  | { kind: "confirm"; message: string; actions: ToastAction[] };

// The toast a request appends and after how many milliseconds it goes (0: stays until dismissed).
export function planToast(req: ToastRequest, id: string): { toast: Toast; durationMs: number } {
  switch (req.kind) {
    case "show":
      return {
        toast: { id, type: req.type ?? "success", message: req.message },
        durationMs: req.durationMs ?? TOAST_MS,
      };
    case "confirm":
      return { toast: { id, type: "info", message: req.message, actions: req.actions }, durationMs: 0 };
    default:
      return { toast: { id, type: req.kind, message: req.message }, durationMs: TOAST_MS };
  }
}

export function toastIcon(type: ToastType): string {
  if (type === "success") return "✓";
  if (type === "error") return "✕";
  return "ℹ";
}
