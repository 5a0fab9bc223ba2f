import { describe, expect, it } from 'vitest';
import { droppedPaths, fileName } from './drops';

describe('drop reports', () => {
  it.each([
    ['every path', { paths: ['/a/x.txt', '/b/y.pdf'] }, ['/a/x.txt', '/b/y.pdf']],
    ['duplicates once', { paths: ['/a/x.txt', '/a/x.txt'] }, ['/a/x.txt']],
    ['empty texts dropped', { paths: ['/a/x.txt', ''] }, ['/a/x.txt']],
  ])('%s', (_case, payload, expected) => {
    expect(droppedPaths(payload)).toEqual(expected);
  });

  it.each([
    ['/home/ana/notes.txt', 'notes.txt'],
    ['C:\\Users\\ana\\report.pdf', 'report.pdf'],
    ['/home/ana/folder/', 'folder'],
  ])('the name of %s is %s', (path, name) => {
    expect(fileName(path)).toBe(name);
  });
});
