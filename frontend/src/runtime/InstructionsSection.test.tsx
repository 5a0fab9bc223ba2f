import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { runtimeAnswers } from './fakeRuntime';
import { renderRuntime } from '../test/runtime';
import { InstructionsSection } from './InstructionsSection';

describe('standing instructions', () => {
  it('reads the saved text, saves a change, and refuses a text over the limit with its sentence', async () => {
    let saved = 'Answer briefly.';
    const { runtimeCalls } = renderRuntime(({ runtime }) => <InstructionsSection runtime={runtime} />, {
      runtime: {
        answers: runtimeAnswers({
          instructions: () => saved,
          saveInstructions: (p) => {
            const text = String(p.text);
            if (new TextEncoder().encode(text).length > 65536) throw { code: 'textTooLong', params: { maxBytes: 65536 } };
            saved = text;
            return null;
          },
        }),
      },
    });
    const field = await screen.findByDisplayValue('Answer briefly.');
    const save = screen.getByRole('button', { name: 'Save the instructions' });
    expect(save).toBeDisabled();

    fireEvent.change(field, { target: { value: 'Answer in Korean, briefly.' } });
    fireEvent.click(save);
    expect(await screen.findByRole('status')).toHaveTextContent('Saved. New conversations start with them.');
    expect(runtimeCalls('saveInstructions')).toEqual([{ text: 'Answer in Korean, briefly.' }]);

    // 65,537 bytes: 21,845 three-byte letters and two more bytes.
    fireEvent.change(field, { target: { value: '가'.repeat(21845) + 'ab' } });
    fireEvent.click(save);
    expect(await screen.findByRole('alert')).toHaveTextContent('That text is too long (at most 65.5 kB).');
    expect(saved).toBe('Answer in Korean, briefly.');
  });
});
