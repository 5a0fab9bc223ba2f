#include "apps/desktop/roles/roles.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "apps/desktop/folders/folders.hpp"
#include "apps/desktop/roles/window_module.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/secrets/libsecret_store.hpp"
#include "zqv-gateway/channels/channels.hpp"
#include "zqv-mail/tools/role.hpp"
#include "zqv-media/lib.hpp"
#include "zqv-runtime/addons/service.hpp"
#include "zqv-schedule/role.hpp"
#include "zqv-skills/lib.hpp"
#include "zqv-tools/role.hpp"
#include "zqv-web/lib.hpp"

namespace zqv::desktop {
namespace {

// A role's arguments with a program name in front, as a module's entry takes them.
std::vector<std::string> with_program(std::span<const std::string> args) {
  std::vector<std::string> argv{"quorlin"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

constexpr std::string_view kGateway = "gateway";
constexpr std::string_view kDocuments = "documents";
constexpr std::string_view kMedia = "media";
constexpr std::string_view kWeb = "web";
constexpr std::string_view kWebRender = "web-render";
constexpr std::string_view kSkills = "skills";
constexpr std::string_view kSchedule = "schedule";
constexpr std::string_view kMail = "mail";
constexpr std::string_view kTools = "tools";

int gateway_role_entry(std::span<const std::string>) {
  return gateway::gateway_main(gateway::role_settings(), gateway::chat_channels());
}

// The mail role reaches the keyring over the session bus, as the app does.
int mail_role_entry(std::span<const std::string>) {
  return mail::run_mail_role(role_app_dir(), mail::secret_store_over(std::make_shared<secrets::LibsecretStore>()));
}

int web_role_entry(std::span<const std::string>) {
  return web::web_main(role_app_dir(), std::make_shared<secrets::LibsecretStore>());
}

constexpr std::array kRoles{
    Role{"--gateway", kGateway, &gateway_role_entry},     Role{"--documents", kDocuments, &documents_role_entry},
    Role{"--media", kMedia, &media_role_entry},           Role{"--web", kWeb, &web_role_entry},
    Role{"--web-render", kWebRender, &window_role_entry}, Role{"--skills", kSkills, &skills_role_entry},
    Role{"--schedule", kSchedule, &schedule_role_entry},  Role{"--mail", kMail, &mail_role_entry},
    Role{"--tools", kTools, &tools_role_entry},
};

// The add-on service's trusted signing keys: those of the build's settings,
// never a test service's.
std::vector<std::string> trusted_addon_keys() {
  auto endpoint = runtime::addons::builtin_service_endpoint();
  return endpoint ? endpoint->keys : std::vector<std::string>{};
}

}  // namespace

std::span<const Role> role_table() { return kRoles; }

const Role* match_role(std::span<const std::string> args) {
  if (args.empty()) return nullptr;
  for (const Role& role : kRoles) {
    if (args.front() == role.argument) return &role;
  }
  return nullptr;
}

int tools_role_entry(std::span<const std::string> args) {
  if (args.size() < 2) {
    log::line("zqv-tools: ", "--tools needs an item");
    return 2;
  }
  return tools::tool_role_main(args[1], trusted_addon_keys(), false);
}

int documents_role_entry(std::span<const std::string> args) {
  return run_module(kDocumentsModuleFile, with_program(args));
}

// The skills role trusts the add-on service's keys, and the key of a test
// service on loopback that the app was given with its address
// (ZQV_TEST_ADDONS_URL with ZQV_TEST_ADDONS_KEY; refused elsewhere, and
// logged either way), so that a pack installed from it can be loaded.
int skills_role_entry(std::span<const std::string>) {
  std::vector<std::string> keys = trusted_addon_keys();
  if (auto endpoint = runtime::addons::addon_service_endpoint()) {
    for (std::string& key : endpoint->keys)
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  return skills::skills_main(keys);
}

// The image models' keys come from the system's credential store; a missing
// entry and a store that can't be read both mean no key.
int media_role_entry(std::span<const std::string>) {
  auto store = std::make_shared<secrets::LibsecretStore>();
  return media::media_main(role_app_dir(), [store](const std::string& name) -> std::optional<std::string> {
    auto entry = store->get(name);
    if (!entry || !*entry) return std::nullopt;
    return std::move(**entry);
  });
}

int window_role_entry(std::span<const std::string> args) { return run_window_module(with_program(args)); }

int schedule_role_entry(std::span<const std::string>) {
  auto app_dir = role_app_dir();
  if (!app_dir) {
    log::line("[schedule] ", "no app folder: " + app_dir.error().full_text());
    return 1;
  }
  return schedule::serve_schedule_role(*app_dir / "schedule");
}

}  // namespace zqv::desktop
