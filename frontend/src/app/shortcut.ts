// The quick-ask shortcut as people on this desktop read it. The stored form
// may name the modifier the cross-platform way ("CommandOrControl"), which
// means Ctrl here; the shortcut parser takes "Ctrl" as well.

const CONTROL = /^(commandorcontrol|cmdorctrl|commandorctrl|cmdorcontrol|control)$/i;

/** "CommandOrControl+Shift+Space" -> "Ctrl+Shift+Space"; other keys stay as written. */
export function shortcutForPeople(accelerator: string): string {
  return accelerator
    .split('+')
    .map((key) => (CONTROL.test(key.trim()) ? 'Ctrl' : key))
    .join('+');
}
