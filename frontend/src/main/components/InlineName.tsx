// The inline rename of a task group's name: an input holding the current name, focused with its
// text selected. Enter or leaving the input commits, Escape restores the name; either way the edit
// ends. A commit hands on the trimmed text only when it is not empty and differs from the name.
import { useEffect, useRef, useState, type CSSProperties } from "react";

export type InlineNameProps = {
  name: string;
  label: string;
  onRename(newName: string): void;
  // Ends the edit; `byKey` tells whether Enter or Escape ended it (focus then goes back to the view).
  onDone(byKey: boolean): void;
  style?: CSSProperties;
};

export function InlineName({ name, label, onRename, onDone, style }: InlineNameProps) {
  const [text, setText] = useState(name);
  const input = useRef<HTMLInputElement>(null);
  // Enter and Escape end the edit before the input goes (and blurs): the blur then does nothing.
  const ended = useRef(false);

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);

  const end = (commit: boolean, byKey: boolean) => {
    if (ended.current) return;
    ended.current = true;
    const trimmed = text.trim();
    if (commit && trimmed && trimmed !== name) onRename(trimmed);
    onDone(byKey);
  };

  return (
    <input
      ref={input}
      aria-label={label}
      value={text}
      maxLength={200}
      onChange={(e) => setText(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") {
          e.preventDefault();
          end(true, true);
        } else if (e.key === "Escape") {
          e.preventDefault();
          end(false, true);
        }
      }}
      onBlur={() => end(true, false)}
      style={style}
    />
  );
}
