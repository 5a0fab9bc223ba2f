import type { KeyboardEvent } from 'react';

/** A key press that belongs to an input method still composing text (CJK input). */
export function composing(event: KeyboardEvent | globalThis.KeyboardEvent): boolean {
  const native = 'nativeEvent' in event ? event.nativeEvent : event;
  return native.isComposing || native.keyCode === 229;
}
