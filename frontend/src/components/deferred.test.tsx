import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Suspense, useState } from 'react';
import { describe, expect, it } from 'vitest';
import { deferred } from './deferred';

function Counter({ label }: { label: string }) {
  const [count, setCount] = useState(0);
  return (
    <button type="button" onClick={() => setCount((n) => n + 1)}>
      {label} {count}
    </button>
  );
}

/** A deferred Counter whose code arrives when the test says so. */
function held() {
  let arrive = () => {};
  const code = new Promise<typeof Counter>((resolve) => (arrive = () => resolve(Counter)));
  return { Page: deferred(() => code), arrive: () => act(async () => arrive()) };
}

function Shell({ Page, label }: { Page: ReturnType<typeof held>['Page']; label: string }) {
  return (
    <Suspense fallback={<p>waiting</p>}>
      <Page label={label} />
    </Suspense>
  );
}

describe('deferred', () => {
  it('shows the fallback until its code has come, then keeps its state across new props', async () => {
    const { Page, arrive } = held();
    const { rerender } = render(<Shell Page={Page} label="a" />);
    expect(screen.getByText('waiting')).toBeInTheDocument();
    await arrive();
    await userEvent.click(screen.getByRole('button', { name: 'a 0' }));
    rerender(<Shell Page={Page} label="b" />);
    expect(screen.getByRole('button', { name: 'b 1' })).toBeInTheDocument();
  });

  it('draws at once when its code came before it is shown', async () => {
    const { Page, arrive } = held();
    const preloaded = Page.preload();
    await arrive();
    await preloaded;
    render(<Shell Page={Page} label="a" />);
    expect(screen.queryByText('waiting')).toBeNull();
    expect(screen.getByRole('button', { name: 'a 0' })).toBeInTheDocument();
  });

  it('fetches its code again after a failed fetch', async () => {
    let calls = 0;
    const Page = deferred<{ label: string }>(() =>
      ++calls === 1 ? Promise.reject(new Error('gone')) : Promise.resolve(Counter),
    );
    await expect(Page.preload()).rejects.toThrow('gone');
    await Page.preload();
    render(<Shell Page={Page} label="a" />);
    expect(screen.getByRole('button', { name: 'a 0' })).toBeInTheDocument();
    expect(calls).toBe(2);
  });
});
