#pragma once
// The texts the back end shows (tray, dialogs, notices) come from the same
// five locale catalogs as the front end's, built into the executable.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zqv::desktop {

// Placeholder values: each "{name}" in a text is replaced by its value.
using TextParams = std::vector<std::pair<std::string, std::string>>;

// Every catalog by language tag ("en", "zh-Hans", "zh-Hant", "ja", "ko"),
// parsed once on first use.
const std::map<std::string, nlohmann::json, std::less<>>& catalog_map();

// The text at a dotted key in one language, or nothing (also for a key that
// names a group of texts rather than a text).
std::optional<std::string> catalog_lookup(std::string_view tag, std::string_view key);

// The text at `key` in `tag`, else in English, else the key itself, with the
// placeholders filled in order. Never fails.
std::string translate(std::string_view tag, std::string_view key, const TextParams& params = {});

// The interface language the front end last reported, shared by every part
// of the back end that shows texts. Reads as "en" until one is set.
class UiLang {
 public:
  std::string get() const;
  // Stores the tag as given; true when it differs from the one held.
  bool set(std::string tag);

 private:
  mutable std::mutex mutex_;
  std::string tag_;
};

using UiLangCell = std::shared_ptr<UiLang>;

}  // namespace zqv::desktop
