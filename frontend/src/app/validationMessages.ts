// The browser words its own bubble for a form field it refuses to submit
// ("Please fill out this field.") in the language of the system, not the
// page's. Every field of the page gets its bubble from the catalogs
// instead: the message is put on the field as it is refused, and taken off
// as soon as the person changes it, so the browser checks it afresh.

import type { Translate } from '../i18n/I18nProvider';

type Field = HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

const isField = (target: EventTarget | null): target is Field =>
  target instanceof HTMLInputElement || target instanceof HTMLSelectElement || target instanceof HTMLTextAreaElement;

/** What the page says of a field the browser refuses; null when it doesn't refuse it. */
export function validationMessage(field: Field, t: Translate): string | null {
  const v = field.validity;
  if (v.valueMissing) return t(field instanceof HTMLSelectElement ? 'form.chooseOne' : 'form.required');
  if (v.badInput) return t('form.number');
  if (v.typeMismatch) return t(field.type === 'email' ? 'form.email' : field.type === 'url' ? 'form.url' : 'form.value');
  if (v.rangeUnderflow && 'min' in field) return t('form.min', { min: field.min });
  if (v.rangeOverflow && 'max' in field) return t('form.max', { max: field.max });
  if (v.stepMismatch && 'step' in field)
    return field.step === '' || field.step === '1' ? t('form.step') : t('form.stepOf', { step: field.step });
  if (v.tooShort && 'minLength' in field) return t('form.tooShort', { count: field.minLength });
  if (v.tooLong && 'maxLength' in field) return t('form.tooLong', { count: field.maxLength });
  if (v.patternMismatch) return t('form.value');
  return null;
}

/** Words the refusals of every field under `root` with `t`; returns the undoing. */
export function catalogValidation(root: Document | HTMLElement, t: Translate): () => void {
  const refused = (event: Event) => {
    if (!isField(event.target)) return;
    const field = event.target;
    // A message of ours would keep the field refused: the browser's own verdict first.
    field.setCustomValidity('');
    const message = validationMessage(field, t);
    if (message) field.setCustomValidity(message);
  };
  const changed = (event: Event) => {
    if (isField(event.target)) event.target.setCustomValidity('');
  };
  root.addEventListener('invalid', refused, true);
  root.addEventListener('input', changed, true);
  root.addEventListener('change', changed, true);
  return () => {
    root.removeEventListener('invalid', refused, true);
    root.removeEventListener('input', changed, true);
    root.removeEventListener('change', changed, true);
  };
}
