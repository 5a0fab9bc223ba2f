/*
 * Embeds five language catalogs in the executable and lists them in one table of language tag and
 * text.
 */
#include "apps/desktop/locale_data.hpp"

#include <array>

#include "zqv-core/base/embed.hpp"

// ZQV_LOCALES_DIR is set by the build: the front end's catalogs, byte for byte.
ZQV_EMBED_FILE(zqv_locale_en, ZQV_LOCALES_DIR "/en.json");
ZQV_EMBED_FILE(zqv_locale_zh_hans, ZQV_LOCALES_DIR "/zh-Hans.json");
ZQV_EMBED_FILE(zqv_locale_zh_hant, ZQV_LOCALES_DIR "/zh-Hant.json");
ZQV_EMBED_FILE(zqv_locale_ja, ZQV_LOCALES_DIR "/ja.json");
ZQV_EMBED_FILE(zqv_locale_ko, ZQV_LOCALES_DIR "/ko.json");

namespace zqv::desktop {

std::span<const EmbeddedCatalog> embedded_catalogs() {
  // Static, as the returned span points into this array. A new language needs its embed line
  // above, a row here and a higher count.
  static const std::array<EmbeddedCatalog, 5> catalogs{{
      {"en", ZQV_EMBEDDED_VIEW(zqv_locale_en)},
      {"zh-Hans", ZQV_EMBEDDED_VIEW(zqv_locale_zh_hans)},
      {"zh-Hant", ZQV_EMBEDDED_VIEW(zqv_locale_zh_hant)},
      {"ja", ZQV_EMBEDDED_VIEW(zqv_locale_ja)},
      {"ko", ZQV_EMBEDDED_VIEW(zqv_locale_ko)},
  }};
  return catalogs;
}

}  // namespace zqv::desktop
