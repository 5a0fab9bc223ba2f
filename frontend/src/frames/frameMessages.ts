// What a "zqvframe" frame and the page say to each other: the frame's
// messages, and the token that tells a report of the document the page
// showed from one of a page the frame was navigated to.

/** A fresh secret for one document shown in a frame. */
export function frameToken(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export type FrameMessage =
  | { kind: 'ready' }
  | { kind: 'height'; height: number }
  | { kind: 'escape' }
  | { kind: 'error'; message: string }
  | { kind: 'link'; href: string }
  | { kind: 'hover'; href: string | null };

/**
 * One message from a frame, or null when it is to be ignored. Links and
 * hovers count only with the token of the message shown: a document the frame
 * was navigated to cannot know it.
 */
export function readFrameMessage(data: unknown, token: string): FrameMessage | null {
  if (typeof data !== 'object' || data === null) return null;
  const m = data as Record<string, unknown>;
  switch (m.zqvFrame) {
    case 'ready':
      return { kind: 'ready' };
    case 'escape':
      return { kind: 'escape' };
    case 'height':
      return typeof m.height === 'number' && Number.isFinite(m.height) && m.height >= 0
        ? { kind: 'height', height: m.height }
        : null;
    case 'error':
      return { kind: 'error', message: typeof m.message === 'string' ? m.message.slice(0, 120) : '' };
    case 'link':
      return m.token === token && typeof m.href === 'string' ? { kind: 'link', href: m.href } : null;
    case 'hover':
      return m.token === token && (typeof m.href === 'string' || m.href === null)
        ? { kind: 'hover', href: m.href }
        : null;
    default:
      return null;
  }
}
