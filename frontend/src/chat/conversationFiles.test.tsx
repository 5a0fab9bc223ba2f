import { fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { runtimeAnswers } from '../runtime/fakeRuntime';
import { ProblemError } from '../problem';
import { renderWithFake } from '../test/render';
import { renderRuntime } from '../test/runtime';
import { runtimeAgentFiles, type AgentFiles } from './agentFiles';
import { FileViewer } from './FileViewer';
import type { ChatItem } from './items';
import { ItemView } from './ItemView';
import type { MadeFile } from './madeFiles';

const FOLDER = '/home/you/.quorlin/workspace';
const made = (name: string, kind: MadeFile['kind']): MadeFile => ({ path: `${FOLDER}/${name}`, name, kind });

describe('the files a turn made', () => {
  it('offers each page and picture of a command once it is done', () => {
    const item: ChatItem = {
      kind: 'command',
      id: 'c1',
      command: "/bin/bash -lc 'make report.html chart.png'",
      cwd: FOLDER,
      output: 'wrote report.html\n',
      status: 'completed',
      exitCode: 0,
    };
    const opened: MadeFile[] = [];
    renderRuntime(() => <ItemView item={item} folder={FOLDER} onOpenFile={(file) => opened.push(file)} />);
    fireEvent.click(screen.getByRole('button', { name: 'Open the page report.html' }));
    fireEvent.click(screen.getByRole('button', { name: 'Show the picture chart.png' }));
    expect(opened).toEqual([made('report.html', 'page'), made('chart.png', 'picture')]);
  });

  it('shows a page in the sandboxed html frame, asked for with its folder and path', async () => {
    const { runtimeCalls } = renderRuntime(({ runtime }) => (
      <FileViewer
        files={runtimeAgentFiles(runtime)}
        folder={FOLDER}
        file={made('report.html', 'page')}
        onClose={() => {}}
      />
    ));
    const frame = await screen.findByTitle('The page report.html, made by the agent');
    expect(frame).toHaveAttribute('src', 'zqvframe://localhost/');
    expect(frame).toHaveAttribute('sandbox', 'allow-scripts');
    expect(runtimeCalls('htmlFile')).toEqual([{ folder: FOLDER, path: `${FOLDER}/report.html` }]);
  });

  it('shows a picture and saves a copy of it with the desktop command', async () => {
    const { fake } = renderRuntime(({ runtime }) => (
      <FileViewer
        files={runtimeAgentFiles(runtime)}
        folder={FOLDER}
        file={made('chart.png', 'picture')}
        onClose={() => {}}
      />
    ));
    const picture = await screen.findByRole('img', { name: 'The picture chart.png, made by the agent' });
    expect(picture.getAttribute('src')).toMatch(/^data:image\/png;base64,/);
    fireEvent.click(screen.getByRole('button', { name: 'Save a copy…' }));
    expect(await screen.findByRole('status')).toHaveTextContent('Saved to /home/you/Pictures/chart.png.');
    expect(fake.calls.find((c) => c.command === 'save_picture')?.args).toEqual({
      folder: FOLDER,
      path: `${FOLDER}/chart.png`,
    });
  });

  it.each([
    ['missing', 'It isn’t there any more.'],
    ['too large', 'It’s too large to show.'],
  ])('says a page refused as %s can’t be shown, and why', async (detail, why) => {
    renderRuntime(
      ({ runtime }) => (
        <FileViewer
          files={runtimeAgentFiles(runtime)}
          folder={FOLDER}
          file={made('big.html', 'page')}
          onClose={() => {}}
        />
      ),
      { runtime: { refuse: { htmlFile: { code: 'htmlRefused', params: { path: 'big.html' }, detail } } } },
    );
    // Not "isn’t an HTML page": it is one.
    expect(await screen.findByRole('alert')).toHaveTextContent(/^big\.html can’t be shown\.$/);
    expect(screen.getByText(why)).toBeInTheDocument();
  });

  it('keeps only the last save’s outcome', async () => {
    const saves = [
      () => Promise.resolve('/home/you/Pictures/chart.png'),
      () => Promise.reject(new ProblemError({ code: 'mediaSaveFailed' })),
    ];
    const files: AgentFiles = {
      page: () => Promise.reject(new Error('no page')),
      picture: () => Promise.resolve({ url: 'data:image/png;base64,AAAA', library: false }),
      save: () => saves.shift()!(),
    };
    renderWithFake(<FileViewer files={files} folder={FOLDER} file={made('chart.png', 'picture')} onClose={() => {}} />);
    const save = await screen.findByRole('button', { name: 'Save a copy…' });
    fireEvent.click(save);
    expect(await screen.findByRole('status')).toHaveTextContent('Saved to /home/you/Pictures/chart.png.');
    await waitFor(() => expect(save).toBeEnabled());
    fireEvent.click(save);
    expect(await screen.findByRole('alert')).toHaveTextContent('The image couldn’t be saved there.');
    expect(screen.queryByText(/Saved to/)).toBeNull();
  });

  it('never puts an answer that isn’t a picture into an image', async () => {
    renderRuntime(
      ({ runtime }) => (
        <FileViewer
          files={runtimeAgentFiles(runtime)}
          folder={FOLDER}
          file={made('chart.png', 'picture')}
          onClose={() => {}}
        />
      ),
      {
        runtime: {
          answers: runtimeAnswers({
            pictureFile: () => ({ source: 'folder', url: 'javascript:alert(1)', mime: 'image/png' }),
          }),
        },
      },
    );
    expect(await screen.findByText('The file couldn’t be shown.')).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByRole('img')).toBeNull());
  });
});
