// How much context the agent needs from a model. Its every request carries
// its instructions and the tools of the app's own servers, about 51,000
// tokens before the conversation itself; a model whose context is smaller
// fails on the first message, and the app refuses to start it. The app
// gives every conversation slot this much (kAgentContextTokens).

/** The least context, in tokens, that leaves the agent room for a conversation. */
export const AGENT_CONTEXT_TOKENS = 65_536;

/** Whether a context of `tokens` is too small for the agent; an unknown size is not. */
export function tooSmallForAgent(tokens: number | null | undefined): boolean {
  return typeof tokens === 'number' && tokens > 0 && tokens < AGENT_CONTEXT_TOKENS;
}
