import { describe, expect, it } from 'vitest';
import { formContent, formFields, initialValues, readApproval } from './approvals';

const schema = {
  type: 'object',
  properties: {
    name: { type: 'string', title: 'Your name' },
    age: { type: 'integer' },
    ratio: { type: 'number', default: 0.5 },
    agree: { type: 'boolean', description: 'Share it?' },
    size: { type: 'string', enum: ['s', 'm'], enumNames: ['Small', 'Medium'] },
    tier: { type: 'string', oneOf: [{ const: 'free', title: 'Free' }] },
    tags: { type: 'array', items: { type: 'string', enum: ['a', 'b'] }, default: ['b'] },
  },
  required: ['name', 'age'],
};

describe('tool server questions', () => {
  it('reads a flat form with its labels, choices and defaults', () => {
    const fields = formFields(schema);
    expect(fields.map((f) => [f.name, f.type, f.required, f.initial])).toEqual([
      ['name', 'text', true, ''],
      ['age', 'integer', true, ''],
      ['ratio', 'number', false, '0.5'],
      ['agree', 'boolean', false, false],
      ['size', 'choice', false, 's'],
      ['tier', 'choice', false, 'free'],
      ['tags', 'choices', false, ['b']],
    ]);
    expect(fields[0].label).toBe('Your name');
    expect(fields[4].options).toEqual([
      { value: 's', label: 'Small' },
      { value: 'm', label: 'Medium' },
    ]);
  });

  it.each([
    ['a required value is missing', { name: '  ', age: '3' }, null],
    ['an integer is not whole', { name: 'Ana', age: '3.5' }, null],
    ['a number is not one', { name: 'Ana', age: '3', ratio: 'x' }, null],
    [
      'everything is in order',
      { name: 'Ana', age: '42', ratio: '' },
      { name: 'Ana', age: 42, agree: false, size: 's', tier: 'free', tags: ['b'] },
    ],
  ])('gives the content only when it can be sent: %s', (_case, entered, expected) => {
    const fields = formFields(schema);
    expect(formContent(fields, { ...initialValues(fields), ...entered })).toEqual(expected);
  });

  it('leaves requests it cannot answer to the other clients', () => {
    expect(readApproval(3, 'item/tool/requestUserInput', { threadId: 't' })).toBeNull();
    expect(
      readApproval('e1', 'mcpServer/elicitation/request', {
        threadId: 't',
        serverName: 'web',
        mode: 'url',
        message: 'Sign in',
        url: 'https://x',
      }),
    ).toMatchObject({
      key: '"e1"',
      kind: 'elicitation',
      server: 'web',
      message: 'Sign in',
      url: 'https://x',
      fields: [],
    });
  });
});
