#pragma once
// The locale catalogs' JSON texts, embedded at build time from frontend/locales.

#include <span>
#include <string_view>

namespace zqv::desktop {

struct EmbeddedCatalog {
  std::string_view tag;
  std::string_view text;
};

// In table order: "en", "zh-Hans", "zh-Hant", "ja", "ko".
std::span<const EmbeddedCatalog> embedded_catalogs();

}  // namespace zqv::desktop
