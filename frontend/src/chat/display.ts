// Text from the agent that a person must judge before allowing it (a command,
// a path, a tool server's question) is shown with its invisible characters
// made visible: bidirectional overrides and zero-width characters could make
// it read differently from what would run.

const HIDDEN =
  /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u061c\u200b-\u200f\u202a-\u202e\u2060-\u2064\u2066-\u2069\ufeff]/g;

export function revealInvisible(text: string): string {
  return text.replace(HIDDEN, (c) => `<U+${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}>`);
}
