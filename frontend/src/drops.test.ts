import { describe, expect, it } from 'vitest';
import { fileName, parseDroppedPaths } from './drops';

describe('drop reports', () => {
  it.each([
    ['an object with paths', { paths: ['/a/x.txt', '/b/y.pdf'] }, ['/a/x.txt', '/b/y.pdf']],
    ['a bare list', ['/a/x.txt'], ['/a/x.txt']],
    ['duplicates once', { paths: ['/a/x.txt', '/a/x.txt'] }, ['/a/x.txt']],
    ['non-texts and empty texts dropped', { paths: ['/a/x.txt', 3, '', null] }, ['/a/x.txt']],
    ['anything else holds none', 'oops', []],
    ['null', null, []],
  ])('%s', (_case, payload, expected) => {
    expect(parseDroppedPaths(payload)).toEqual(expected);
  });

  it.each([
    ['/home/ana/notes.txt', 'notes.txt'],
    ['C:\\Users\\ana\\report.pdf', 'report.pdf'],
    ['/home/ana/folder/', 'folder'],
  ])('the name of %s is %s', (path, name) => {
    expect(fileName(path)).toBe(name);
  });
});
