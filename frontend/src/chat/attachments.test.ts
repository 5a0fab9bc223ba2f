import { describe, expect, it } from 'vitest';
import {
  attachmentFromBytes,
  documentAttachment,
  imageType,
  messageInput,
  sentFile,
  typedPreview,
  type Attachment,
} from './attachments';

const PNG = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);
const WEBP = new TextEncoder().encode('RIFF\u0000\u0000\u0000\u0000WEBPVP8 ');

describe('attachments', () => {
  it.each([
    ['PNG', PNG, 'image/png'],
    ['WebP', WEBP, 'image/webp'],
    ['JPEG', Uint8Array.from([0xff, 0xd8, 0xff, 0xe0, 0, 0, 0, 0, 0, 0, 0, 0]), 'image/jpeg'],
    ['text named like an image', new TextEncoder().encode('not really a png'), null],
    ['a file too short to tell', Uint8Array.from([0x89, 0x50]), null],
  ])('judges %s by its content', (_case, bytes, type) => {
    expect(imageType(bytes)).toBe(type);
  });

  it('sends an image as a data URL, a text file as text, and refuses anything else', () => {
    const image = attachmentFromBytes('shot.png', PNG);
    expect(image).toMatchObject({
      kind: 'image',
      content: `data:image/png;base64,${btoa(String.fromCharCode(...PNG))}`,
      size: 12,
    });
    expect(attachmentFromBytes('notes.md', new TextEncoder().encode('# Hi ü'))).toMatchObject({
      kind: 'text',
      content: '# Hi ü',
    });
    expect(attachmentFromBytes('a.bin', Uint8Array.from([0x00, 0x01, 0x02]))).toBeNull();
    expect(attachmentFromBytes('bad.txt', Uint8Array.from([0xc3, 0x28]))).toBeNull();
    expect(attachmentFromBytes('plain.pdf', new TextEncoder().encode('%PDF-1.4 all ascii'))).toBeNull();
  });

  it('puts the typed text first, then text files, then images', () => {
    const files = [
      attachmentFromBytes('shot.png', PNG)!,
      attachmentFromBytes('say "hi".txt', new TextEncoder().encode('hello'))!,
    ];
    expect(messageInput('  ', files).map((i) => i.type)).toEqual(['text', 'image']);
    expect(messageInput('Look', files)).toEqual([
      { type: 'text', text: 'Look', text_elements: [] },
      { type: 'text', text: '<file name="say &quot;hi&quot;.txt">\nhello\n</file>', text_elements: [] },
      { type: 'image', url: files[0].content },
    ]);
  });

  it.each([
    // The agent's preview runs the first message's text parts together.
    ['Read this<file name="notes.txt">\nfirst line\n</file>', 'Read this'],
    [
      'read: the figures?Attached file "q3.xlsx" is saved at /w/q3.xlsx: read it with read_document.',
      'read: the figures?',
    ],
    // Cut short by the agent, and with no typed text: the file's name.
    ['<file name="say &quot;hi&quot;.txt">\nhel', 'say "hi".txt'],
    ['Just a question', 'Just a question'],
  ])('reads the typed text of the preview %j', (preview, shown) => {
    expect(typedPreview(preview)).toBe(shown);
  });
});

describe('document attachments', () => {
  it('saves a file that is neither image nor text and names its path for read_document', async () => {
    const saved: Array<[string, string]> = [];
    const doc = await documentAttachment(
      'report.pdf',
      Uint8Array.from([0x25, 0x50, 0x44, 0x46, 0x00]),
      async (name, data) => {
        saved.push([name, data]);
        return '/w/attachments/1-00000001/report.pdf';
      },
    );
    expect(saved).toEqual([['report.pdf', btoa('%PDF\u0000')]]);
    expect(doc).toMatchObject({ kind: 'document', content: '/w/attachments/1-00000001/report.pdf', size: 5 });
    expect(messageInput('Summarise it', [doc])).toEqual([
      { type: 'text', text: 'Summarise it', text_elements: [] },
      {
        type: 'text',
        text: 'Attached file "report.pdf" is saved at /w/attachments/1-00000001/report.pdf: read it with read_document.',
        text_elements: [],
      },
    ]);
  });
});

describe('files read back from a sent message', () => {
  const document = (name: string, path: string): Attachment => ({
    id: 'd',
    name,
    kind: 'document',
    content: path,
    size: 1,
  });
  const written = (a: Attachment) => (messageInput('', [a])[0] as { text: string }).text;

  it.each([
    ['report.pdf', '/w/report.pdf'],
    // The words that follow a name, in the name: it runs to the last of them on its line.
    ['a" is saved at b.pdf', '/w/a.pdf'],
    ['', '/w/x'],
  ])('names the document %j saved at %j', (name, path) => {
    expect(sentFile(written(document(name, path)))).toEqual({ name, kind: 'document', size: null });
  });

  it.each([
    'Attached file "report.pdf" is saved at /w/report.pdf',
    'Attached file "report.pdf": read it with read_document.',
    'Attached file " is saved at : read it with read_document.',
    'Attached file "two\nlines.pdf" is saved at /w/x: read it with read_document.',
    'Please read it with read_document.',
  ])('takes %j for typed text', (part) => {
    expect(sentFile(part)).toBeNull();
  });

  // A reading that backtracks takes time that grows with the square of the
  // repeats: minutes at these sizes, which the test's own time-out catches;
  // a reading in one pass takes a few milliseconds.
  const repeats = 300_000;
  const unclosed = '<file name="'.repeat(repeats) + 'Attached file "'.repeat(repeats);
  it.each([
    ['the words after a name, repeated', 'Attached file "' + '" is saved at '.repeat(repeats), null, ''],
    [
      'the words after a name, repeated, then the closing words',
      'Attached file "' + '" is saved at '.repeat(repeats) + ': read it with read_document.',
      { name: '" is saved at '.repeat(repeats - 1), kind: 'document', size: null },
      '',
    ],
    ['a text file that never closes', '<file name="a">\n' + '\n</file>x'.repeat(repeats), null, 'a'],
    ['names opened and never closed', unclosed, null, unclosed],
  ])('reads a pasted message of %s at once', (_case, part, file, preview) => {
    expect(sentFile(part)).toEqual(file);
    expect(typedPreview(part)).toBe(preview);
  });
});
