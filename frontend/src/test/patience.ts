// How long a test waits for a condition before it calls it missing. The
// outcome is the condition's, never the machine's speed: the bound only ends
// a wait for something that never comes, well past what one busy core takes.
export const CONDITION_WAIT_MS = 60_000;
