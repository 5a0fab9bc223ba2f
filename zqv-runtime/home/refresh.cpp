/*
 * Brings the agent's home folder in line with the runtime's settings and reports whether a running
 * agent has to restart. Under one config lock it writes the model catalog, then merges the managed
 * keys into the existing config.toml, and compares each text with what is on disk. Equal text is
 * not written again, so a refresh with nothing new leaves both files alone and asks for no
 * restart. Removing skills and old sync folders is best effort: errors there don't fail the
 * refresh.
 */
#include "zqv-runtime/home/refresh.hpp"

#include <chrono>
#include <system_error>

#include "zqv-core/fs/file.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-records/settings/list_edits.hpp"
#include "zqv-runtime/home/builtin_servers.hpp"
#include "zqv-runtime/home/config_file.hpp"
#include "zqv-runtime/home/detail/managed_keys.hpp"
#include "zqv-runtime/home/detail/model_catalog_file.hpp"
#include "zqv-runtime/home/mcp_table.hpp"

namespace zqv::runtime::home {

namespace stdfs = std::filesystem;

namespace {

// Removes an entry without following a link: a real folder with everything
// in it, anything else alone.
void remove_entry(const stdfs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself; status would report its target, and a link to a
  // folder would pass for a real one.
  const stdfs::file_status status = stdfs::symlink_status(path, ec);
  if (ec || !stdfs::exists(status)) return;
  if (stdfs::is_directory(status)) {
    stdfs::remove_all(path, ec);
  } else {
    stdfs::remove(path, ec);
  }
}

bool is_sync_leftover_name(std::string_view name) {
  return name.starts_with("git-") || name.starts_with("plugins-clone-") || name.starts_with("plugins-backup-");
}

// Writes `text` unless the file already holds exactly it; true when written.
Result<bool> write_if_changed(const stdfs::path& path, const std::string& text) {
  Result<std::string> current = fs::read_file(path);
  if (current && *current == text) return false;
  ZQV_CHECK(write_file_atomic(path, text));
  return true;
}

// The input with the "skills" launch pointed at the index as it is now.
// Read under the config lock: an add-on change writes the index before it
// rewrites that entry under the same lock, so whichever write comes last
// leaves the entry of the newest index.
CodexHomeInput with_current_skills(const CodexHomeInput& input) {
  CodexHomeInput current = input;
  auto skills = current.builtin_servers.find("skills");
  if (current.skills_index && skills != current.builtin_servers.end())
    skills->second = skills_launch(std::move(skills->second), *current.skills_index);
  return current;
}

}  // namespace

void remove_system_skills(const stdfs::path& home) {
  for (const char* name : kSystemSkillNames) remove_entry(home / "skills" / ".system" / name);
}

// Removes the plugin copy at once, but leftover folders only once they are old, since a recent one
// may belong to a sync still running.
void clear_plugin_sync(const stdfs::path& home) {
  const stdfs::path tmp = home / ".tmp";
  remove_entry(tmp / "plugins");
  std::error_code ec;
  stdfs::remove(tmp / "plugins.sha", ec);
  stdfs::remove(tmp / "plugins.sync.lock", ec);

  const auto now = stdfs::file_time_type::clock::now();
  std::vector<stdfs::path> stale;
  for (stdfs::directory_iterator it(tmp, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    if (!is_sync_leftover_name(it->path().filename().string())) continue;
    std::error_code entry_ec;
    if (!stdfs::is_directory(stdfs::symlink_status(it->path(), entry_ec))) continue;
    const auto written = stdfs::last_write_time(it->path(), entry_ec);
    // A time in the future gives no usable age, so such a folder stays.
    if (entry_ec || written > now) continue;
    // Seconds are cut to whole ones: 600.9 counts as 600 and stays, 601 goes. Paths are collected
    // first because removing entries while the folder is being read makes the iteration
    // unpredictable.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - written).count() > 600) stale.push_back(it->path());
  }
  for (const stdfs::path& path : stale) stdfs::remove_all(path, ec);
}

Result<RefreshOutcome> refresh_agent_home(const stdfs::path& home, const CodexHomeInput& given) {
  // Held until the function returns, so that reading, merging and writing config.toml are one step
  // for others who take this lock.
  auto lock = config_lock();
  const CodexHomeInput input = with_current_skills(given);
  std::error_code ec;
  stdfs::create_directories(home, ec);
  if (ec) return fail("couldn't create " + text::path_text(home) + ": " + ec.message());
  remove_system_skills(home);

  const stdfs::path catalog_path = home / kCatalogFileName;
  // Written before the config, whose merge is given its path; a failure here leaves config.toml as
  // it was.
  ZQV_TRY(const bool catalog_changed, write_if_changed(catalog_path, print_model_catalog(build_model_catalog(input))));

  const stdfs::path config_path = home / kConfigFileName;
  // A missing file is merged as empty text, and its absence is remembered for the outcome below.
  ZQV_TRY(const std::optional<std::string> old_text, fs::read_file_if_exists(config_path));
  Result<MergedConfig> merged = merge_managed_keys(old_text.value_or(""), input, text::path_text(catalog_path));
  if (!merged) return fail(std::move(merged).error().context("config.toml"));
  ZQV_TRY(toml::Document document, toml::Document::parse(merged->text));
  // Works on the parsed document, after the merge, so the comparison below has to use the text
  // printed from it and not the merged text.
  set_plugin_servers_default_approval(home, document, input.tool_approval);
  const std::string new_text = document.to_string();

  const bool config_written = !old_text || *old_text != new_text;
  if (config_written) ZQV_CHECK(write_file_atomic(config_path, new_text));
  if (!input.plugins) clear_plugin_sync(home);

  RefreshOutcome outcome;
  outcome.removed_providers = std::move(merged->removed_providers);
  // A new config, a changed catalog or a difference that config_text_differs reports needs a
  // restart. A config written with none of these only sets changed_without_restart; when neither
  // file changed, that flag keeps its default.
  if (!config_written) {
    outcome.restart_needed = catalog_changed;
  } else if (!old_text) {
    outcome.restart_needed = true;
  } else if (catalog_changed || config_text_differs(new_text, *old_text)) {
    outcome.restart_needed = true;
  } else {
    outcome.changed_without_restart = true;
  }
  return outcome;
}

}  // namespace zqv::runtime::home
