// The window paints on the CPU: what a style costs to paint is felt at each
// key typed. These checks keep the styles cheap where it showed.

import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

const SHEETS = ['app', 'chat', 'chats', 'mail', 'runtime', 'schedule'].map((name) => [
  name,
  // Tests run in the front end's folder.
  readFileSync(`src/styles/${name}.css`, 'utf8'),
]);

/** The shadows a sheet declares, one entry per shadow of a list. */
function shadows(css: string): string[] {
  const values = [...css.matchAll(/(?:box-shadow|--shadow)\s*:\s*([^;]+);/g)].map((m) => m[1]);
  return values.flatMap((value) => value.split(/,(?![^(]*\))/).map((s) => s.trim()));
}

describe('styles', () => {
  it.each(SHEETS)('%s.css draws no blurred shadow', (_, css) => {
    // offset-x offset-y [blur [spread]] color: a third length other than 0 is a blur.
    const blurred = shadows(css).filter((shadow) => {
      const lengths = shadow.replace(/rgb\([^)]*\)|#[0-9a-f]+|var\([^)]*\)/gi, '').match(/-?[\d.]+(px|rem|em)?/g) ?? [];
      return lengths.length >= 3 && parseFloat(lengths[2]) !== 0;
    });
    expect(blurred).toEqual([]);
  });
});
