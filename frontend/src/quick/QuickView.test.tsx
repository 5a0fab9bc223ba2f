import { fireEvent, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { callsOf, renderWithFake } from '../test/render';
import { QuickView } from './QuickView';

describe('quick view', () => {
  it('shows the placeholder and hint, with the field focused', () => {
    renderWithFake(<QuickView />);
    const field = screen.getByRole('textbox', { name: 'Question for the agent' });
    expect(field).toHaveAttribute('placeholder', 'Ask the agent anything…');
    expect(field).toHaveFocus();
    expect(screen.getByText('Enter starts a new conversation · Esc closes')).toBeInTheDocument();
  });

  it('submits the text on Enter and empties the field', async () => {
    const user = userEvent.setup();
    const { fake } = renderWithFake(<QuickView />);
    const field = screen.getByRole('textbox');
    await user.type(field, '  What is due today?{Enter}');
    await waitFor(() => expect(field).toHaveValue(''));
    expect(callsOf(fake, 'quick_ask_submit').map((c) => c.args)).toEqual([{ text: '  What is due today?' }]);
  });

  it('leaves a blank question in place', async () => {
    const user = userEvent.setup();
    const { fake } = renderWithFake(<QuickView />);
    const field = screen.getByRole('textbox');
    await user.type(field, '   {Enter}');
    await waitFor(() => expect(callsOf(fake, 'quick_ask_submit')).toHaveLength(1));
    expect(field).toHaveValue('   ');
  });

  it('does not submit or close while an input method is composing', () => {
    const { fake } = renderWithFake(<QuickView />);
    const field = screen.getByRole('textbox');
    fireEvent.change(field, { target: { value: 'にほん' } });
    fireEvent.keyDown(field, { key: 'Enter', isComposing: true });
    fireEvent.keyDown(field, { key: 'Enter', keyCode: 229 });
    fireEvent.keyDown(field, { key: 'Escape', isComposing: true });
    expect(fake.calls).toEqual([]);
  });

  it('closes on Esc', async () => {
    const user = userEvent.setup();
    const { fake } = renderWithFake(<QuickView />);
    await user.keyboard('{Escape}');
    expect(callsOf(fake, 'quick_ask_close')).toHaveLength(1);
    expect(callsOf(fake, 'quick_ask_submit')).toHaveLength(0);
  });

  it('keeps the text and shows the refusal when the question is too long', async () => {
    const { fake } = renderWithFake(<QuickView />);
    const field = screen.getByRole('textbox');
    const long = 'é'.repeat(20001);
    fireEvent.change(field, { target: { value: long } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(await screen.findByRole('alert')).toHaveTextContent('quick ask is limited to 20000 characters');
    expect(field).toHaveValue(long);
    expect(field).toHaveAttribute('aria-invalid', 'true');
    expect(callsOf(fake, 'quick_ask_submit')).toHaveLength(1);
  });
});
