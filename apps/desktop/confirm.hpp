#pragma once
// Native OK/Cancel boxes over the main window. Each call blocks its thread
// until the user answers, so it must run on a worker thread, never on the
// main thread.

#include <memory>
#include <string>
#include <string_view>

#include "apps/desktop/confirm_texts.hpp"
#include "apps/desktop/i18n.hpp"

namespace zqv::shell {
class App;
}

namespace zqv::desktop {

// True only when the user chose the OK button.
bool confirm_dialog(shell::App& app, std::string_view lang, const ConfirmTexts& texts);

// The runtime's confirmation hook: asks in the current interface language.
class Confirmer {
 public:
  Confirmer(shell::App& app, UiLangCell lang) : app_(app), lang_(std::move(lang)) {}
  // 0 when the user chose OK, 1 otherwise.
  int confirm(const runtime::Confirmation& question) const;

 private:
  shell::App& app_;
  UiLangCell lang_;
};

// A chat channel's question, moved whole into the worker that shows it.
struct ChannelPrompt {
  shell::App* app;
  std::string language;
  std::string channel;     // "telegram", "slack"; may be empty
  std::string key_prefix;  // for confirm_by_prefix only
};

// May the app connect this chat channel?
bool confirm_channel(const ChannelPrompt& prompt);
// The prompt whose texts are "<key_prefix>.title", ".body" and ".ok".
bool confirm_by_prefix(const ChannelPrompt& prompt);

}  // namespace zqv::desktop
