// The toasts at the bottom right, newest last.
import { toastIcon, type Toast } from "../logic/toasts";

export type ToastStackProps = { toasts: Toast[]; dismiss(id: string): void };

const ICON_COLOUR = { success: "var(--success)", error: "var(--danger)", info: "var(--primary)" } as const;

export function ToastStack({ toasts, dismiss }: ToastStackProps) {
  if (toasts.length === 0) return null;
  return (
    <div
      style={{
        position: "fixed",
        right: 24,
        bottom: 24,
        zIndex: 1100,
        display: "flex",
        flexDirection: "column",
        alignItems: "stretch",
        maxWidth: 400,
        gap: 8,
        pointerEvents: "none",
      }}
    >
      {toasts.map((t) => (
        <ToastCard key={t.id} toast={t} dismiss={dismiss} />
      ))}
    </div>
  );
}

function ToastCard({ toast, dismiss }: { toast: Toast; dismiss(id: string): void }) {
  const background =
    toast.type === "error"
      ? "linear-gradient(var(--danger-subtle), var(--danger-subtle)), var(--menu-bg)"
      : "var(--menu-bg)";
  const border =
    toast.type === "error" ? "var(--danger-border)" : toast.type === "success" ? "var(--success-border)" : "var(--border)";
  return (
    <div
      role={toast.type === "error" ? "alert" : "status"}
      style={{
        minWidth: 300,
        maxWidth: 400,
        pointerEvents: "auto",
        background,
        border: `1px solid ${border}`,
        borderRadius: 10,
        boxShadow: "var(--shadow-dropdown)",
        padding: "11px 12px 11px 13px",
        animation: "fadein .18s var(--ease-default)",
      }}
    >
      <div style={{ display: "flex", alignItems: "flex-start", gap: 10 }}>
        <span
          aria-hidden="true"
          style={{ width: 16, flexShrink: 0, textAlign: "center", fontSize: 13, fontWeight: 700, lineHeight: "19px", color: ICON_COLOUR[toast.type] }}
        >
          {toastIcon(toast.type)}
        </span>
        <div style={{ flex: 1, minWidth: 0, fontSize: 13, lineHeight: "19px", color: "var(--ink)", overflowWrap: "anywhere" }}>
          {toast.message}
        </div>
        <button type="button" className="toast-close" aria-label="Dismiss" onClick={() => dismiss(toast.id)}>
          ×
        </button>
      </div>
      {toast.actions && toast.actions.length > 0 && (
        <div style={{ display: "flex", justifyContent: "flex-end", flexWrap: "wrap", gap: 8, marginTop: 10 }}>
          {toast.actions.map((a, i) => (
            <button
              type="button"
              key={a.label}
              className={i === 0 ? "toast-action primary" : "toast-action"}
              onClick={() => {
                a.action();
                dismiss(toast.id);
              }}
            >
              {a.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
