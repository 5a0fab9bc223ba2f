#pragma once
// The chat side's words: the five languages the app has texts for, and the
// lookup of a "gateway.*" text with its placeholders filled in.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zqv::hub {

// Key -> text, and language tag -> such a table. Keys compare byte by byte.
using TextTable = std::map<std::string, std::string, std::less<>>;
using LanguageTables = std::map<std::string, TextTable, std::less<>>;
// Placeholder values, applied in order: "{name}" -> value.
using TextArgs = std::vector<std::pair<std::string, std::string>>;

// The text of `key` in `lang`'s table (even when empty), else in `english`
// (the built-in English texts), else the key itself; then each "{name}" of
// the arguments replaced, one argument after the other.
std::string gateway_text(const LanguageTables& tables, const TextTable& english, std::string_view lang,
                         std::string_view key, const TextArgs& args = {});

// Any language tag a chat client reports, as "en", "zh-Hans", "zh-Hant", "ja" or "ko".
std::string_view normalize_lang(std::optional<std::string_view> tag);

// Every occurrence of "{name}" replaced by `value`, left to right, without overlap.
std::string fill_placeholder(std::string text, std::string_view name, std::string_view value);

}  // namespace zqv::hub
