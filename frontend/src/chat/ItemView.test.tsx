import { screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { renderWithFake } from '../test/render';
import { ItemView } from './ItemView';

const CONTROL = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/;

describe('conversation items', () => {
  it('show no raw control characters in a message or a command’s output', () => {
    const { container } = renderWithFake(
      <>
        <ItemView item={{ kind: 'user', id: 'u', text: 'hi\u0007 there', images: [], local: false }} />
        <ItemView item={{ kind: 'agent', id: 'a', text: 'Done\u0000.\u001b[0m', done: true }} />
        <ItemView
          item={{
            kind: 'command',
            id: 'c',
            command: 'ls\u0008',
            cwd: null,
            output: 'one\r\ntwo\u001b[31m\tthree',
            status: 'completed',
            exitCode: 0,
          }}
        />
      </>,
    );
    expect(container.textContent).not.toMatch(CONTROL);
    expect(screen.getByText('hi there')).toBeInTheDocument();
    expect(screen.getByText('Done.[0m')).toBeInTheDocument();
    expect(container.querySelector('pre.output')?.textContent).toBe('one\ntwo[31m\tthree');
  });
});
