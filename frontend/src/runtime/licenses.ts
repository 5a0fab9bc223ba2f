// The models whose licence the person accepted in this window's storage.

const KEY = 'zqv.licensesAccepted';

export function acceptedLicenses(): string[] {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(KEY) ?? '[]');
    return Array.isArray(value) ? value.filter((id): id is string => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

export function acceptLicense(modelId: string): void {
  const accepted = acceptedLicenses();
  if (accepted.includes(modelId)) return;
  try {
    localStorage.setItem(KEY, JSON.stringify([...accepted, modelId]));
  } catch {
    // Storage full or off: the notice shows again next time, nothing worse.
  }
}
