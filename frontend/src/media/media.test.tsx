import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { runtimeAnswers } from '../runtime/fakeRuntime';
import type { UsageReport } from '../boundary';
import { EVENTS } from '../contract';
import { renderRuntime } from '../test/runtime';
import { ImagesPage, type ImageItem } from './ImagesPage';
import { UsagePage } from './UsagePage';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

const item = (n: number): ImageItem => ({
  id: `m_${n}`,
  path: `/data/media/2026-03/m_${n}.png`,
  mime: 'image/png',
  width: 96,
  height: 64,
  created: `2026-03-01T10:${String(n).padStart(2, '0')}:00+00:00`,
  prompt: `fox ${n}`,
  model: 'Painter',
  shape: 'square',
  chat: null,
});

describe('ImagesPage', () => {
  it('lists previews, pages on with the last one as cursor, opens one and saves a copy', async () => {
    const pages = [
      { items: [item(2), item(1)], more: true },
      { items: [item(0)], more: false },
    ];
    const { runtimeCalls, fake } = renderRuntime(({ runtime }) => <ImagesPage runtime={runtime} />, {
      runtime: {
        answers: runtimeAnswers({
          mediaLibrary: (p) => (p.before ? pages[1] : pages[0]),
          mediaThumb: () => ({ url: PNG }),
          mediaFile: () => ({ url: 'javascript:alert(1)' }),
        }),
      },
    });
    expect(await screen.findAllByRole('img')).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'Show more' }));
    await waitFor(() => expect(screen.getAllByRole('img')).toHaveLength(3));
    expect(runtimeCalls('mediaLibrary')[1]).toEqual({ before: item(1).created, beforeId: 'm_1' });
    expect(screen.queryByRole('button', { name: 'Show more' })).toBeNull();

    fireEvent.click(screen.getAllByRole('button', { name: /fox/ })[0]!);
    // A full view address that isn't a picture is never put into an image.
    expect(await screen.findByText('This image couldn’t be shown.')).toBeTruthy();
    expect(screen.getAllByRole('img').every((img) => img.getAttribute('src')?.startsWith('data:image/'))).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Save a copy…' }));
    await waitFor(() => expect(fake.calls.some((c) => c.command === 'save_media')).toBe(true));
  });

  it('says so when there are none', async () => {
    renderRuntime(({ runtime }) => <ImagesPage runtime={runtime} />);
    expect(await screen.findByText(/No images yet/)).toBeTruthy();
  });
});

describe('UsagePage', () => {
  it('shows tokens and pictures per day, reloads on the usage event, and clears only after asking', async () => {
    let cleared = false;
    const report = (): UsageReport => ({
      since: '2026-03-01',
      today: '2026-03-02',
      days: cleared
        ? []
        : [
            {
              date: '2026-03-01',
              models: {
                a: { input: 1200, cached: 0, output: 30, thinking: 5, replies: 1, chatApps: 0 },
                local: { input: 7, cached: 0, output: 1, thinking: 0, replies: 1, chatApps: 0 },
              },
            },
            {
              date: '2026-03-02',
              models: { p1: { input: 10, cached: 0, output: 20, thinking: 0, replies: 0, chatApps: 0, images: 2 } },
            },
          ],
      models: { a: { name: 'Chat model', place: 'computer' }, local: { name: null, place: 'computer' } },
      imageModels: { p1: 'Painter' },
      file: '/u.json',
    });
    const { runtimeCalls, fake } = renderRuntime(({ runtime }) => <UsagePage runtime={runtime} />, {
      runtime: { answers: runtimeAnswers({ usage: report, clearUsage: () => ((cleared = true), null) }) },
    });
    const rows = await screen.findAllByRole('row');
    expect(rows.map((r) => r.textContent)).toEqual([
      'DayModelTokens inTokens outImages',
      'TodayPainter10202',
      'Mar 1, 2026Chat model1,200350',
      'Mar 1, 2026The model on this computer710',
    ]);
    expect(screen.getByText('Counting since March 1, 2026.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Show'), { target: { value: '7' } });
    await waitFor(() => expect(runtimeCalls('usage').at(-1)).toEqual({ days: 7 }));
    const before = runtimeCalls('usage').length;
    act(() => fake.emit(EVENTS.runtime, { type: 'usage' }));
    await waitFor(() => expect(runtimeCalls('usage').length).toBe(before + 1));

    fireEvent.click(screen.getByRole('button', { name: 'Clear usage…' }));
    expect(runtimeCalls('clearUsage')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(await screen.findByText('Nothing counted in these days.')).toBeTruthy();
    expect(runtimeCalls('clearUsage')).toHaveLength(1);
  });
});
