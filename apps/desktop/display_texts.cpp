/*
 * Turns names, paths and channel settings into values ready to show. Each function builds a new
 * result from its arguments and leaves them unchanged, so calls don't depend on one another.
 */
#include "apps/desktop/display_texts.hpp"

#include <algorithm>

#include "zqv-core/text/utf8.hpp"

namespace zqv::desktop {
namespace {

bool is_hidden_format(char32_t c) {
  return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string clean_display_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  text::for_each_char(text, [&](char32_t c) {
    // Hidden characters vanish while control characters leave a space, so a line break between two
    // words still parts them: "a", newline, "b" becomes "a b".
    if (is_hidden_format(c)) return;
    text::append_utf8(out, is_control(c) ? U' ' : c);
  });
  return out;
}

std::vector<std::string> os_texts_to_strings(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const auto& path : paths) texts.push_back(text::path_text(path));
  return texts;
}

std::vector<std::pair<std::string, json::Value>> gateway_link_entries(
    const std::vector<std::string>& channels, const std::set<std::string>& configured,
    const std::vector<std::string>& no_resume, const std::map<std::string, json::Value>& extra) {
  std::vector<std::pair<std::string, json::Value>> entries;
  entries.reserve(channels.size());
  for (const std::string& channel : channels) {
    json::Value entry = json::Value::object();
    entry["configured"] = configured.contains(channel);
    // Resuming is on unless switched off: a channel missing from no_resume gets true.
    entry["resumeDesktop"] =
        std::find(no_resume.begin(), no_resume.end(), channel) == no_resume.end();
    // Copied last, so a member here named "configured" or "resumeDesktop" replaces the value set
    // above. An extra that isn't an object is ignored.
    if (const auto found = extra.find(channel); found != extra.end() && found->second.is_object()) {
      for (const auto& [key, value] : found->second.items()) entry[key] = value;
    }
    entries.emplace_back(channel, std::move(entry));
  }
  return entries;
}

}  // namespace zqv::desktop
