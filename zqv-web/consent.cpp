/*
 * Decides whether a web call may go on for the chat's model, asking the person when that model is
 * private. The ask_web_consent function first rules out the cases that need no question, then
 * takes a process-wide lock, looks for a remembered answer and only then asks. An empty result
 * lets the call continue.
 */
#include "zqv-web/detail/consent.hpp"

#include <mutex>

#include "zqv-core/base/log.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-mcp/consent.hpp"
#include "zqv-web/detail/settings.hpp"
#include "zqv-web/guard.hpp"

namespace zqv::web {
namespace {

constexpr std::string_view kRefusal =
    "The person chose to keep this chat private, so the web wasn't used. Nothing was sent. Don't try again unless "
    "they ask.";

// Names are judged by suffix, with and without the final dot of a fully qualified name, so
// "nas.lan" and "nas.lan." both count. Other hosts are judged by their IP address.
bool private_host(const url::Host& host) {
  if (const auto* domain = std::get_if<url::Domain>(&host)) {
    const std::string& name = domain->name;
    return url::is_local_host_name(name) || name.ends_with(".lan") || name.ends_with(".lan.") ||
           name.ends_with(".home.arpa") || name.ends_with(".home.arpa.");
  }
  const std::optional<url::IpAddress> address = url::host_address(host);
  return address && url::is_local_address(*address);
}

// One mutex for the process, created on first use; ask_web_consent holds it from the lookup until
// the answer is stored.
std::mutex& consent_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

bool is_private_model(const std::filesystem::path& app_folder, std::optional<std::string_view> model) {
  if (!model) return true;
  if (*model == "zqv-precise" || *model == "zqv-prose") return true;
  constexpr std::string_view kPrefix = "zqv-m-";
  if (!model->starts_with(kPrefix)) return false;
  // What follows the prefix is matched against the entry ids: "zqv-m-abc" looks for "abc". The
  // first entry with that id decides.
  const std::string_view id = model->substr(kPrefix.size());
  Result<std::string> bytes = fs::read_file(app_folder / "settings.json");
  if (!bytes) return true;
  Result<SettingsFile> settings = json::read<SettingsFile>(*bytes);
  if (!settings) return true;
  for (const Entry& entry : settings->models) {
    if (entry.id != id) continue;
    if (entry.kind == "server") return true;
    Result<url::Url> base = url::parse(text::trim(entry.base_url));
    return base && private_host(base->host);
  }
  return false;
}

json::Value consent_question(std::string_view service) {
  const std::string name(service);
  // The schema asks for no fields, so the reply's "action" is the whole answer.
  return json::Value{{"message",
                      "This chat uses a private model, so nothing in it has left this computer. To look things up, the "
                      "agent sends its search words to " +
                          name + " and opens web pages. Allow it?"},
                     {"requestedSchema", json::Value{{"type", "object"}, {"properties", json::Value::object()}}},
                     {"_meta", json::Value{{"marrowby/web", json::Value{{"consent", true}, {"service", name}}}}}};
}

std::optional<ToolOutput> ask_web_consent(const json::Value& meta, const std::filesystem::path& app_folder,
                                          mcp::Asker& asker, std::string_view service) {
  const mcp::TurnMeta turn = mcp::read_turn_meta(meta);
  if (!is_private_model(app_folder, turn.model)) return std::nullopt;
  if (load_web_settings(app_folder).command_approval == "never") return std::nullopt;
  // Taken before the lookup below: a second call from the same chat waits here, then finds the
  // stored consent and doesn't ask again. These earlier returns need no lock, so such calls never
  // wait for an open question.
  std::lock_guard lock(consent_lock());
  const std::filesystem::path folder = app_folder / "web";
  if (turn.thread_id && mcp::consent::consent_given(folder, *turn.thread_id)) return std::nullopt;
  const std::optional<json::Value> answer = asker.ask(consent_question(service));
  // Only an object whose "action" is the string "accept" counts. The checks run in this order so
  // that the member is read only once it is known to exist.
  const bool accepted = answer && answer->is_object() && answer->contains("action") &&
                        (*answer)["action"].is_string() && (*answer)["action"] == "accept";
  if (!accepted) return ToolOutput{std::string(kRefusal), true};
  // Without a thread id there is nothing to store the answer under, so each such call asks again.
  // A failed save is only logged: this call still goes on, and a later one may ask again.
  if (turn.thread_id) {
    if (Result<void> saved = mcp::consent::remember_consent(folder, *turn.thread_id); !saved)
      log::line("zqv-web: ", "couldn't remember the answer for this chat: " + saved.error().message());
  }
  return std::nullopt;
}

}  // namespace zqv::web
