// The shape of a back end, shared by the bridge and the in-memory fakes
// without either importing the other.

export type EventHandler = (payload: unknown) => void;

export interface Backend {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): () => void;
  /** Only the fake has this: files dropped through the DOM stand in for the shell's drop report. */
  acceptDomFiles?(files: readonly File[]): void;
}

declare global {
  interface Window {
    zqv?: Backend;
  }
}
