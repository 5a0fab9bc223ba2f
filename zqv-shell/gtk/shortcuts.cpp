#include <gtk/gtk.h>
#include <keybinder.h>

#include "zqv-core/text/utf8.hpp"
#include "zqv-shell/shortcut.hpp"

namespace zqv::shell {

struct GlobalShortcuts::Binding {
  std::function<void()> on_press;
};

namespace {

void on_key(const char*, void* data) {
  auto* binding = static_cast<GlobalShortcuts::Binding*>(data);
  if (binding->on_press) binding->on_press();
}

Result<void> ensure_keybinder() {
  static bool ready = false;
  if (ready) return {};
  if (!keybinder_supported()) return fail("global shortcuts need an X11 display");
  keybinder_init();
  ready = true;
  return {};
}

}  // namespace

GlobalShortcuts::GlobalShortcuts() = default;

GlobalShortcuts::~GlobalShortcuts() { (void)remove_all(); }

Result<void> GlobalShortcuts::add(std::string_view accelerator, std::function<void()> on_press) {
  ZQV_TRY(std::string keys, gtk_accelerator(accelerator));
  ZQV_CHECK(ensure_keybinder());
  if (bindings_.contains(keys))
    return fail("the shortcut \"" + text::quoted_input(accelerator) + "\" is already registered");
  auto binding = std::make_unique<Binding>(Binding{std::move(on_press)});
  if (!keybinder_bind(keys.c_str(), on_key, binding.get()))
    return fail("the shortcut \"" + text::quoted_input(accelerator) + "\" is held by another program");
  bindings_.emplace(std::move(keys), std::move(binding));
  return {};
}

Result<void> GlobalShortcuts::remove_all() {
  for (const auto& [keys, binding] : bindings_) keybinder_unbind(keys.c_str(), on_key);
  bindings_.clear();
  return {};
}

}  // namespace zqv::shell
