import { describe, expect, it } from 'vitest';
import type { ChatItem } from './items';
import { madeFiles } from './madeFiles';

const FOLDER = '/home/you/work';

const command = (text: string, output: string, status = 'completed', cwd: string | null = FOLDER): ChatItem => ({
  kind: 'command',
  id: 'c1',
  command: text,
  cwd,
  output,
  status,
  exitCode: 0,
});

const names = (item: ChatItem, folder: string | null = FOLDER) =>
  madeFiles(item, folder).map((f) => `${f.kind}:${f.path}`);

describe('the files a turn made', () => {
  it('reads pages and pictures from a command line and its output, in the folder it ran in', () => {
    const item = command(
      `/bin/bash -lc 'printf "<h1>Hi</h1>" > report.html && base64 -d > out/chart.PNG <<< iVBO'`,
      'Wrote ./notes.htm and /home/you/work/photo.jpeg.\n',
      'completed',
      `${FOLDER}/site`,
    );
    expect(names(item)).toEqual([
      `page:${FOLDER}/site/report.html`,
      `picture:${FOLDER}/site/out/chart.PNG`,
      `page:${FOLDER}/site/notes.htm`,
      `picture:${FOLDER}/photo.jpeg`,
    ]);
  });

  it('reads a word of many thousand dots once', () => {
    const dots = '.'.repeat(200_000);
    const item = command(`printf ${dots}`, `${dots}x out.png${dots}`, 'completed', `${FOLDER}${'/'.repeat(200_000)}`);
    expect(names(item)).toEqual([`picture:${FOLDER}/out.png`]);
  });

  it('offers nothing outside the folder, nor for a command still running or not allowed', () => {
    expect(names(command('cat /etc/page.html /home/you/workshop/a.png', ''))).toEqual([]);
    expect(names(command('touch a.html', '', 'inProgress'))).toEqual([]);
    expect(names(command('touch a.html', '', 'declined'))).toEqual([]);
    expect(names(command('touch a.html', ''), null)).toEqual([]);
    expect(names(command('touch a.txt b.svg c.xhtml', ''))).toEqual([]);
  });

  it('takes added, changed and moved files of a file change, not deleted ones', () => {
    const item: ChatItem = {
      kind: 'fileChange',
      id: 'f1',
      status: 'completed',
      output: '',
      changes: [
        { path: `${FOLDER}/index.html`, change: 'add', movedTo: null, diff: '' },
        { path: `${FOLDER}/old.png`, change: 'update', movedTo: `${FOLDER}/new.png`, diff: '' },
        { path: `${FOLDER}/gone.html`, change: 'delete', movedTo: null, diff: '' },
        { path: `${FOLDER}/index.html`, change: 'update', movedTo: null, diff: '' },
      ],
    };
    expect(names(item)).toEqual([`page:${FOLDER}/index.html`, `picture:${FOLDER}/new.png`]);
  });
});
