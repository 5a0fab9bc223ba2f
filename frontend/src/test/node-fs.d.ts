// The one Node call the tests make (reading a style sheet as text); the
// page's own types know nothing of Node.
declare module 'node:fs' {
  export function readFileSync(path: string, encoding: 'utf8'): string;
}
