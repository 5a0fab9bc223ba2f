import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { installBackend, type Backend } from '../bridge';
import { createFakeBackend, type FakeBackend, type FakeOptions } from '../fakeBackend';
import type { LanguageTag } from '../i18n/catalogs';
import { I18nProvider } from '../i18n/I18nProvider';

/** Renders with a fresh in-memory back end installed (or `backend`, built around it). */
export function renderWithFake(
  ui: ReactElement,
  options: FakeOptions & { lang?: LanguageTag; backend?: (fake: FakeBackend) => Backend } = {},
) {
  const fake = createFakeBackend(options);
  installBackend(options.backend ? options.backend(fake) : fake);
  const view = render(<I18nProvider initial={options.lang ?? 'en'}>{ui}</I18nProvider>);
  return { fake, ...view };
}

/** The fake, except that one command rejects with the given value. */
export function failingOn(fake: FakeBackend, command: string, rejection: unknown): Backend {
  return {
    listen: fake.listen,
    invoke: (cmd, args) => (cmd === command ? Promise.reject(rejection) : fake.invoke(cmd, args)),
  };
}

export const callsOf = (fake: FakeBackend, command: string) => fake.calls.filter((call) => call.command === command);
