// The agent's mail errands ("Sort with agent", "Draft replies") are opened
// by a code the person's message carries. The code goes to the agent as a
// line of its own, in the words the mail tools' descriptions use, and the
// conversation doesn't show that line in the person's message.

const ERRAND_LINE = /^Errand code: [A-Za-z0-9_-]{16}$/;

/** The message part that hands an errand's code to the agent. */
export const errandLine = (code: string): string => `Errand code: ${code}`;

/** Whether a part of the person's message is only an errand's code. */
export const isErrandLine = (text: string): boolean => ERRAND_LINE.test(text);
