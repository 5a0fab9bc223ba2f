// Text from the agent that a person must judge before allowing it (a command,
// a path, a tool server's question) is shown with its invisible characters
// made visible: bidirectional overrides and zero-width characters could make
// it read differently from what would run.

const HIDDEN =
  /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u061c\u200b-\u200f\u202a-\u202e\u2060-\u2064\u2066-\u2069\ufeff]/g;

export function revealInvisible(text: string): string {
  return text.replace(HIDDEN, (c) => `<U+${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}>`);
}

const CONTROL = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g;

/**
 * Text from the model or a command as the conversation shows it: carriage
 * returns become line feeds (one for a CR LF pair), and every other control
 * character but tab and line feed is dropped, so none reaches the page raw.
 */
export function withoutControls(text: string): string {
  return text.replace(/\r\n?/g, '\n').replace(CONTROL, '');
}
