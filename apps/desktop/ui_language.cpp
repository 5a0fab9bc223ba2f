/*
 * Keeps the interface language on disk and passes it to the parts that speak it. At the start a
 * saved tag goes into the shared cell and the cell's language to the web view; later tags come in
 * through record_ui_language(), where only a new one with a catalog reaches the web view and the
 * file.
 */
#include "apps/desktop/ui_language.hpp"

#include <boost/asio/post.hpp>

#include "apps/desktop/desktop.hpp"
#include "apps/desktop/folders/folders.hpp"
#include "apps/desktop/i18n.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-shell/app.hpp"

namespace zqv::desktop {
namespace {

constexpr std::string_view kFile = "ui-lang";

bool has_catalog(std::string_view tag) { return catalog_map().contains(tag); }

}  // namespace

std::optional<std::string> load_ui_language(const std::filesystem::path& data_dir) {
  Result<std::string> text = fs::read_file(data_dir / kFile);
  if (!text) return std::nullopt;
  // Line ends are stripped because saving adds one, and "en\n" would match no catalog.
  std::string tag = *text;
  while (!tag.empty() && (tag.back() == '\n' || tag.back() == '\r')) tag.pop_back();
  if (!has_catalog(tag)) return std::nullopt;
  return tag;
}

Result<void> save_ui_language(const std::filesystem::path& data_dir, std::string_view tag) {
  return fs::write_atomic(data_dir / kFile, std::string(tag) + "\n", {.create_folders = true});
}

void restore_ui_language(Desktop& d, const std::filesystem::path& data_dir) {
  if (std::optional<std::string> saved = load_ui_language(data_dir)) d.ui_lang->set(std::move(*saved));
  d.app.set_page_language(d.ui_lang->get());
}

void record_ui_language(Desktop& d, std::string tag) {
  d.tray->set_lang(tag);
  // set() stands first so that the cell takes the tag even when there is no catalog for it.
  if (!d.ui_lang->set(tag) || !has_catalog(tag)) return;
  d.app.set_page_language(tag);
  Result<std::filesystem::path> data_dir = app_data_dir();
  if (!data_dir) return;
  // The task owns copies of the folder and tag, as it may run after this call has returned.
  boost::asio::post(d.runtime->blocking_pool(), [dir = *data_dir, tag = std::move(tag)] {
    if (Result<void> saved = save_ui_language(dir, tag); !saved)
      log::line("[quorlin] ", "couldn't keep the interface language: " + saved.error().full_text());
  });
}

}  // namespace zqv::desktop
