import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import type { ScheduleMethods } from '../boundary';
import { fakeAnswers } from '../contractAnswers';
import { renderWithFake } from '../test/render';
import { surfaceBackend } from '../test/surface';
import { SchedulePage } from './SchedulePage';
import type { Followup, TaskView } from './records';

const task: TaskView = {
  id: 't_1',
  name: 'Backup',
  prompt: 'Copy the photos',
  kind: 'run',
  schedule: { start: '2026-12-17T09:00', repeat: { type: 'daily' } },
  folder: null,
  permissions: { changeFiles: false, online: false, tools: false, mail: false, askApps: false, whenBlocked: 'carryOn' },
  missed: 'runWhenBack',
  paused: false,
  color: 'sky',
  createdMs: Date.UTC(2026, 11, 1),
  sinceMs: Date.UTC(2026, 11, 1),
  madeIn: null,
  nextMs: Date.UTC(2026, 11, 17, 9, 0),
};

const followup = (id: string, threadId: string, kind: Followup['kind'], note: string, state: Followup['state']) => ({
  id,
  threadId,
  kind,
  note,
  dueMs: 0,
  createdMs: 0,
  chain: 0,
  state,
  summary: null,
  firedMs: null,
  turnId: null,
  ranWith: null,
});

/** A schedule back end in memory: the page's calls, and their answers. */
function scheduleBackend(tasks: TaskView[], { paused = false, held = null as Promise<void> | null } = {}) {
  const done = () => ({});
  return surfaceBackend(
    'schedule_call',
    fakeAnswers<ScheduleMethods>()({
      tasks: () => ({ tasks }),
      runs: () => ({ runs: [] }),
      occurrences: ({ fromMs }) => ({
        occurrences: [
          {
            taskId: 't_1',
            name: 'Backup',
            color: 'sky',
            kind: 'run',
            dueMs: fromMs + 86400000 + 9 * 3600000,
            state: 'upcoming',
            runId: null,
            threadId: null,
            summary: null,
            reason: null,
            blocked: [],
            ranWith: null,
            startedMs: null,
            endedMs: null,
            manual: false,
            paused,
          },
        ],
      }),
      list: ({ threadId }) => ({
        followups: [
          followup('f_1', threadId ?? '', 'check', 'the build', 'waiting'),
          followup('f_2', threadId ?? '', 'remind', 'tea', 'done'),
        ],
      }),
      defaults: () => ({
        defaults: { changeFiles: true, online: true, tools: true, mail: false, askApps: false, whenBlocked: 'carryOn' },
      }),
      notices: () => ({
        notices: [
          {
            id: 'n_1',
            kind: 'remind',
            note: 'Tea',
            summary: null,
            threadId: null,
            atMs: 0,
            read: false,
            followupId: null,
            runId: null,
            taskName: null,
          },
        ],
      }),
      saveTask: async ({ task: input }) => {
        if (!input.prompt) throw { code: 'scheduleNoPrompt' };
        if (held) await held;
        const { nextMs: _next, ...saved } = task;
        return { task: { ...saved, prompt: input.prompt } };
      },
      runNow: () => ({
        run: {
          id: 'r_1',
          taskId: 't_1',
          name: 'Backup',
          color: 'sky',
          dueMs: 0,
          state: 'running',
          startedMs: 0,
          endedMs: null,
          threadId: null,
          turnId: null,
          summary: null,
          reason: null,
          ranWith: null,
          blocked: [],
          manual: true,
        },
      }),
      pauseTask: done,
      markRead: done,
      cancel: done,
      setDefaults: done,
    }),
  );
}

describe('schedule page', () => {
  it('names a task by a line of its name, however long it was saved', async () => {
    const fake = scheduleBackend([{ ...task, name: 'Morning digest\n' + 'of everything '.repeat(10_000) }]);
    renderWithFake(<SchedulePage />, { backend: () => fake.backend });
    expect(await screen.findByText('Morning digest…', { selector: '.schedule-task-name' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Run Morning digest… now' })).toBeInTheDocument();
  });

  it('lists tasks with their next time and acts on them', async () => {
    const user = userEvent.setup();
    const fake = scheduleBackend([task]);
    renderWithFake(<SchedulePage />, { backend: () => fake.backend });
    expect(await screen.findByText('Backup')).toBeInTheDocument();
    expect(screen.getByText(/^Next: /)).toBeInTheDocument();
    expect(screen.getByText(/Reminder · Tea/)).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Run Backup now' }));
    await user.click(screen.getByRole('button', { name: 'Pause Backup' }));
    await user.click(screen.getByRole('button', { name: 'Mark all as read' }));
    await waitFor(() =>
      expect(
        fake.calls.filter((c) => !['tasks', 'runs', 'notices', 'occurrences', 'defaults'].includes(c.method)),
      ).toEqual([
        { method: 'runNow', params: { id: 't_1' } },
        { method: 'pauseTask', params: { id: 't_1', paused: true } },
        { method: 'markRead', params: {} },
      ]),
    );
  });

  it('saves a weekly task and shows a refusal in words', async () => {
    const user = userEvent.setup();
    const fake = scheduleBackend([]);
    renderWithFake(<SchedulePage />, { backend: () => fake.backend });
    expect(await screen.findByText('No tasks yet.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Save the task' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Say what the task should do.');

    await user.type(screen.getByLabelText('What to do, or what to remind you of'), 'Water the plants');
    await user.selectOptions(screen.getByLabelText('Kind'), 'remind');
    await user.selectOptions(screen.getByLabelText('Repeat'), 'weekly');
    await user.click(screen.getByRole('checkbox', { name: 'Sat' }));
    await user.click(screen.getByRole('button', { name: 'Save the task' }));
    await waitFor(() => expect(fake.calls.filter((c) => c.method === 'saveTask')).toHaveLength(2));
    const saved = fake.calls.filter((c) => c.method === 'saveTask')[1].params.task as Record<string, unknown>;
    expect(saved).toMatchObject({
      prompt: 'Water the plants',
      kind: 'remind',
      schedule: { repeat: { type: 'weekly', days: ['SA'] } },
    });
    fake.emit('schedule://changed', null);
  });

  it('saves a task once however fast the button is pressed, then empties the form', async () => {
    const user = userEvent.setup();
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const fake = scheduleBackend([], { held });
    renderWithFake(<SchedulePage />, { backend: () => fake.backend });
    const name = await screen.findByLabelText('Name');
    const prompt = screen.getByLabelText('What to do, or what to remind you of');
    await user.type(name, 'Backup');
    await user.type(prompt, 'Copy the photos');
    const save = screen.getByRole('button', { name: 'Save the task' });
    await user.dblClick(save);
    expect(save).toBeDisabled();
    release();
    await waitFor(() => expect(save).toBeEnabled());
    expect(fake.calls.filter((c) => c.method === 'saveTask')).toHaveLength(1);
    expect(name).toHaveValue('');
    expect(prompt).toHaveValue('');
  });

  it('shows the coming times of a paused task as paused', async () => {
    const fake = scheduleBackend([{ ...task, paused: true, nextMs: null }], { paused: true });
    renderWithFake(<SchedulePage />, { backend: () => fake.backend });
    expect(await screen.findByText(/Backup · Paused/)).toBeInTheDocument();
    expect(screen.queryByText(/Coming up/)).toBeNull();
  });

  it("shows the week, the open conversation's follow-ups and the defaults of new tasks", async () => {
    const user = userEvent.setup();
    const fake = scheduleBackend([task]);
    renderWithFake(<SchedulePage threadId="th_1" />, { backend: () => fake.backend });
    // Tuesday of the shown week, from the window the page asked for.
    expect(await screen.findByText(/Backup · Coming up/)).toBeInTheDocument();
    const asked = fake.calls.find((c) => c.method === 'occurrences')!.params as { fromMs: number; toMs: number };
    expect(new Date(asked.fromMs).getDay()).toBe(1);
    expect(asked.toMs - asked.fromMs).toBeGreaterThanOrEqual(7 * 86400000 - 3600000);

    expect(await screen.findByText(/Check · the build · Waiting/)).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Cancel tea' })).toBeNull(); // already done
    await user.click(screen.getByRole('button', { name: 'Cancel the build' }));

    await user.click(await screen.findByRole('checkbox', { name: 'Use mail' }));
    await user.selectOptions(screen.getByLabelText('When something isn’t allowed'), 'ask');
    await user.click(screen.getByRole('button', { name: 'Save the permissions' }));
    await waitFor(() =>
      expect(fake.calls.filter((c) => ['cancel', 'setDefaults'].includes(c.method))).toEqual([
        { method: 'cancel', params: { id: 'f_1' } },
        {
          method: 'setDefaults',
          params: {
            defaults: { changeFiles: true, online: true, tools: true, mail: true, askApps: false, whenBlocked: 'ask' },
          },
        },
      ]),
    );
  });

  it('asks for a conversation when none is open', async () => {
    const fake = scheduleBackend([]);
    renderWithFake(<SchedulePage />, { backend: () => fake.backend });
    expect(await screen.findByText('Open a conversation to see its follow-ups.')).toBeInTheDocument();
    expect(fake.calls.some((c) => c.method === 'list')).toBe(false);
  });
});
