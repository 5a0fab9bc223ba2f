import { fireEvent, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { describe, expect, it } from 'vitest';
import { I18nProvider, useI18n } from '../i18n/I18nProvider';
import { catalogValidation } from './validationMessages';

function Form() {
  const { t } = useI18n();
  useEffect(() => catalogValidation(document, t), [t]);
  return (
    <form aria-label="form">
      <input aria-label="name" required />
      <input aria-label="address" type="email" />
      <input aria-label="hours" type="number" min={1} max={168} />
    </form>
  );
}

describe('the browser’s own form bubbles', () => {
  it('speak the page’s language, and let go once the field changes', async () => {
    render(
      <I18nProvider initial="ko">
        <Form />
      </I18nProvider>,
    );
    const name = (await screen.findByLabelText('name')) as HTMLInputElement;
    const address = screen.getByLabelText('address') as HTMLInputElement;
    const hours = screen.getByLabelText('hours') as HTMLInputElement;
    fireEvent.change(address, { target: { value: 'not an address' } });
    fireEvent.change(hours, { target: { value: '200' } });
    for (const field of [name, address, hours]) field.reportValidity();
    expect(name.validationMessage).toBe('이 항목을 입력하세요.');
    expect(address.validationMessage).toBe('이메일 주소를 입력하세요.');
    expect(hours.validationMessage).toBe('168 이하로 입력하세요.');

    fireEvent.input(name, { target: { value: 'Ann' } });
    expect(name.checkValidity()).toBe(true);
    expect(name.validationMessage).toBe('');
  });
});
