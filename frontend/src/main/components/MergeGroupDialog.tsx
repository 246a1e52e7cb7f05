// The question asked when one group is dropped onto another after resting on it: the merged
// group's name. Enter confirms; "Create group" waits for a name that is not only blanks.
import { useRef, useState } from "react";
import { Modal } from "./ui/Modal";

export type MergeGroupDialogProps = {
  onConfirm(name: string): void;
  onClose(): void;
};

export function MergeGroupDialog({ onConfirm, onClose }: MergeGroupDialogProps) {
  const [name, setName] = useState("");
  const input = useRef<HTMLInputElement>(null);
  const trimmed = name.trim();
  const confirm = () => {
    if (trimmed) onConfirm(trimmed);
  };
  return (
    <Modal
      label="Name this group"
      onClose={onClose}
      initialFocus={input}
      scrimStyle={{ position: "fixed", display: "flex", alignItems: "center", justifyContent: "center" }}
      cardStyle={{
        width: 320,
        maxWidth: "calc(100vw - 32px)",
        background: "var(--surface)",
        border: "1px solid var(--border)",
        borderRadius: 14,
        boxShadow: "var(--shadow-2)",
        padding: 20,
        display: "flex",
        flexDirection: "column",
        gap: 14,
        animation: "fadein .14s var(--ease-default)",
      }}
    >
      <h2 style={{ fontFamily: "var(--font-display)", fontSize: 17, fontWeight: 700 }}>Name this group</h2>
      <input
        ref={input}
        aria-label="Group name"
        placeholder="Group name"
        value={name}
        maxLength={200}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            confirm();
          }
        }}
      />
      <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
        <button className="task-pill-button" onClick={onClose} style={{ padding: "6px 14px", fontSize: 13 }}>
          Cancel
        </button>
        <button
          className="task-action"
          onClick={confirm}
          disabled={!trimmed}
          style={{
            padding: "6px 14px",
            borderRadius: 7,
            fontSize: 13,
            fontWeight: 600,
            background: "var(--primary)",
            color: "var(--on-primary)",
          }}
        >
          Create group
        </button>
      </div>
    </Modal>
  );
}
