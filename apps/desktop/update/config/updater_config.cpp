// The updater configuration a build carries, fixed when it is compiled. It is
// one object of its own so that the end-to-end variant of the app can carry a
// test key and a loopback feed without rebuilding anything else.
#include "apps/desktop/update/feed.hpp"

#ifndef ZQV_UPDATER_ENDPOINTS
#define ZQV_UPDATER_ENDPOINTS ""
#endif
#ifndef ZQV_UPDATER_PUBKEY
#define ZQV_UPDATER_PUBKEY ""
#endif

#ifdef ZQV_UPDATER_LOOPBACK_FEED
#include "zqv-core/url/url.hpp"
#endif

namespace zqv::update {

std::optional<UpdaterSection> build_updater_section() {
#ifdef ZQV_UPDATER_LOOPBACK_FEED
  // Only in the end-to-end variant: its feed runs on a port chosen when the
  // test starts, so the endpoint paths are taken relative to that origin.
  // The key stays the one compiled in.
  const std::optional<std::string> origin = url::test_origin_from_env("ZQV_TEST_UPDATE_FEED", "[update] ");
  if (!origin) return std::nullopt;
  return updater_section_from(*origin + ZQV_UPDATER_ENDPOINTS, ZQV_UPDATER_PUBKEY);
#else
  return updater_section_from(ZQV_UPDATER_ENDPOINTS, ZQV_UPDATER_PUBKEY);
#endif
}

}  // namespace zqv::update
