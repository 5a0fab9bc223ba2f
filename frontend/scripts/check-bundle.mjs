// Fails when the built page carries any of the in-memory fakes (`fake*.ts`),
// which serve tests and `npm run dev` only. What it looks for: the string
// literals that appear in a fake module and nowhere in the page's other
// sources. Each fake must have some, or the check would prove nothing.
//
//   node scripts/check-bundle.mjs [dist folder, by default dist/]

import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import ts from 'typescript';

const root = join(import.meta.dirname, '..');
const dist = process.argv[2] ?? join(root, 'dist');

const filesUnder = (dir) =>
  readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath, entry.name));

const isFake = (path) => /\/fake[A-Z]\w*\.ts$/.test(path);
const isTest = (path) => /\.test\.tsx?$/.test(path) || path.startsWith(join(root, 'src', 'test') + '/');

// Long enough to be telling, and written the same way in any minified output.
const telling = (text) => text.length >= 12 && /^[\x20-\x7e]+$/.test(text) && !/['"`\\$]/.test(text);

// The texts of a module's string literals and of its template literals' fixed parts.
function stringLiterals(path) {
  const file = ts.createSourceFile(path, readFileSync(path, 'utf8'), ts.ScriptTarget.Latest);
  const found = [];
  const visit = (node) => {
    if (ts.isStringLiteralLike(node) || ts.isTemplateLiteralToken(node)) found.push(node.text);
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

const sources = [...filesUnder(join(root, 'src')), ...filesUnder(join(root, 'locales')), join(root, 'index.html')];
const fakes = sources.filter(isFake);
const pageText = sources
  .filter((path) => !isFake(path) && !isTest(path))
  .map((path) => readFileSync(path, 'utf8'))
  .join('\n');

const problems = [];
const markers = new Map();
for (const fake of fakes) {
  const own = stringLiterals(fake).filter((text) => telling(text) && !pageText.includes(text));
  if (own.length === 0) problems.push(`${relative(root, fake)} has no string of its own to look for`);
  for (const text of own) markers.set(text, relative(root, fake));
}
if (fakes.length === 0) problems.push('found no fake modules under src/');

const bundle = filesUnder(dist).filter((path) => /\.(js|html|css)$/.test(path));
if (!bundle.some((path) => path.endsWith('.js'))) problems.push(`${dist} holds no built scripts`);
for (const path of bundle) {
  const text = readFileSync(path, 'utf8');
  for (const [marker, fake] of markers) {
    if (text.includes(marker)) problems.push(`${relative(dist, path)} carries "${marker}" from ${fake}`);
  }
}

if (problems.length > 0) {
  console.error(`[frontend] the built page is not clean of the fakes:\n  ${problems.join('\n  ')}`);
  process.exit(1);
}
console.log(
  `[frontend] ${relative(process.cwd(), dist) || '.'}: none of ${markers.size} strings from ${fakes.length} fake modules`,
);
