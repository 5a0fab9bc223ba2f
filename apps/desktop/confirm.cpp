/*
 * Shows a worded question in a native message box: the runtime's hook and both channel prompts
 * first get their texts by language, then go through confirm_dialog, which sets the box's options
 * for all of them.
 */
#include "apps/desktop/confirm.hpp"

#include "zqv-shell/app.hpp"
#include "zqv-shell/dialogs.hpp"

namespace zqv::desktop {

bool confirm_dialog(shell::App& app, std::string_view lang, const ConfirmTexts& texts) {
  shell::MessageDialogOptions options;
  options.title = texts.title;
  options.text = texts.body;
  options.ok_label = texts.ok;
  options.cancel_label = translate(lang, "confirm.cancel");
  options.kind = shell::MessageDialogOptions::Kind::info;
  options.parent = "main";  // attached to the main window, standalone when it is gone
  return shell::show_message_dialog(app, options);
}

int Confirmer::confirm(const runtime::Confirmation& question) const {
  // Read once, so the question's texts and the Cancel label share one language even if the
  // interface language changes meanwhile.
  const std::string lang = lang_->get();
  return confirm_dialog(app_, lang, confirm_texts(lang, question)) ? 0 : 1;
}

bool confirm_channel(const ChannelPrompt& prompt) {
  return confirm_dialog(*prompt.app, prompt.language, channel_prompt_texts(prompt.language, prompt.channel));
}

bool confirm_by_prefix(const ChannelPrompt& prompt) {
  return confirm_dialog(*prompt.app, prompt.language,
                        prefix_prompt_texts(prompt.language, prompt.key_prefix, prompt.channel));
}

}  // namespace zqv::desktop
