// The emoji that the pages show, in their own texts and in the texts the native side sends them
// (a replay's step and status lines, its errors). The pages ship a colour emoji face cut down to
// these characters (the family "Orvela Emoji", src/styles/emoji.css), so that they draw the same on
// every desktop, with or without an emoji font of its own. Every character drawn as an emoji (of
// emoji presentation, or followed by U+FE0F) in the pages' sources or the native sources must be
// listed here.
export const EMOJI = [
  "🧠", "✏", "⚠", "⚡", "⛔", "✅", "🔒", "🔐", "🔄", "🎯", "📊",
  // Text-presentation characters that the usual text faces lack (they would draw as empty boxes).
  "⏸", "⏱",
] as const;

// What the cut-down face holds: the emoji and the variation selector that asks for their emoji form.
export function emojiFontText(): string {
  return EMOJI.join("") + "\uFE0F";
}
