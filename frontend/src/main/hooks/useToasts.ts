// The page's toasts: short messages at the bottom right, and confirm toasts that wait for a button.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { newToastId, planToast, type Toast, type ToastAction, type ToastRequest, type ToastType } from "../logic/toasts";

export type ToastsApi = {
  toasts: Toast[];
  show(message: string, type?: ToastType, durationMs?: number): string;
  success(message: string): string;
  error(message: string): string;
  info(message: string): string;
  // `onClose` is called when the toast is closed without one of its buttons.
  confirm(message: string, actions: ToastAction[], onClose?: () => void): string;
  dismiss(id: string): void;
};

export function useToasts(): ToastsApi {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const closers = useRef(new Map<string, () => void>());

  const dismiss = useCallback((id: string) => {
    const close = closers.current.get(id);
    closers.current.delete(id);
    const timer = timers.current.get(id);
    if (timer !== undefined) {
      clearTimeout(timer);
      timers.current.delete(id);
    }
    setToasts((list) => list.filter((t) => t.id !== id));
    close?.();
  }, []);

  const push = useCallback(
    (req: ToastRequest) => {
      const { toast, durationMs } = planToast(req, newToastId());
      setToasts((list) => [...list, toast]);
      if (durationMs > 0) timers.current.set(toast.id, setTimeout(() => dismiss(toast.id), durationMs));
      return toast.id;
    },
    [dismiss],
  );

  useEffect(() => {
    const map = timers.current;
    return () => {
      for (const timer of map.values()) clearTimeout(timer);
      map.clear();
    };
  }, []);

  const actions = useMemo(
    () => ({
      show: (message: string, type?: ToastType, durationMs?: number) => push({ kind: "show", message, type, durationMs }),
      success: (message: string) => push({ kind: "success", message }),
      error: (message: string) => push({ kind: "error", message }),
      info: (message: string) => push({ kind: "info", message }),
      confirm: (message: string, list: ToastAction[], onClose?: () => void) => {
        let id = "";
        // A button settles the toast: its closing afterwards is not a close.
        const actions = list.map((a) => ({
          label: a.label,
          action: () => {
            closers.current.delete(id);
            a.action();
          },
        }));
        id = push({ kind: "confirm", message, actions });
        if (onClose) closers.current.set(id, onClose);
        return id;
      },
      dismiss,
    }),
    [push, dismiss],
  );

  return useMemo(() => ({ toasts, ...actions }), [toasts, actions]);
}
