/*
 * Gathers what the page and the app must agree on into one JSON value: commands, table methods,
 * events and shared limits. Everything is taken from the declarations and constants the program
 * itself uses, so the listing follows them without a second copy. The first entry that can't be
 * added ends the work with its error, so a partial listing is never returned.
 */
#include "apps/desktop/boundary_listing.hpp"

#include "apps/desktop/command_list.hpp"
#include "apps/desktop/drops.hpp"
#include "apps/desktop/events.hpp"
#include "apps/desktop/gateway_service.hpp"
#include "apps/desktop/quick_ask.hpp"
#include "zqv-core/dispatch/listing.hpp"
#include "zqv-hub/relay.hpp"
#include "zqv-mail/page/mail_call.hpp"
#include "zqv-records/catalog/model_catalog.hpp"
#include "zqv-runtime/manager/api/api.hpp"
#include "zqv-schedule/dispatch.hpp"
#include "zqv-shell/app.hpp"

namespace zqv::desktop {
namespace {

// Events have no joined list as the commands do, so a new one has to be added here by hand or it
// will be absent from the listing.
Result<void> add_events(dispatch::Listing& listing) {
  ZQV_CHECK(listing.add(hub::kLineEvent));
  ZQV_CHECK(listing.add(hub::kStatusEvent));
  ZQV_CHECK(listing.add(kRuntimeEvent));
  ZQV_CHECK(listing.add(kChatLinksEvent));
  ZQV_CHECK(listing.add(kScheduleChangedEvent));
  ZQV_CHECK(listing.add(kScheduleNoticeEvent));
  ZQV_CHECK(listing.add(kQuickAskEvent));
  ZQV_CHECK(listing.add(kOpenScheduleEvent));
  ZQV_CHECK(listing.add(kOpenConversationEvent));
  ZQV_CHECK(listing.add(kUpdateStateEvent));
  return listing.add(shell::kDropEvent);
}

}  // namespace

Result<json::Value> boundary_listing() {
  dispatch::Listing listing;
  // `desktop_commands` is sorted by name, so the order here doesn't depend on how the groups were
  // joined.
  for (const CommandDeclaration& command : desktop_commands())
    ZQV_CHECK(listing.add_entry("commands", command.name, command.runs, command.about));
  ZQV_CHECK(listing.add(runtime::runtime_methods()));
  ZQV_CHECK(listing.add(mail::mail_methods()));
  ZQV_CHECK(listing.add(schedule::schedule_methods()));
  ZQV_CHECK(listing.add(gateway_methods()));
  ZQV_CHECK(add_events(listing));
  // The names are spelled for the page, while the values come from the app's own constants;
  // changing a limit there changes it here too.
  listing.add_constant("QUICK_ASK_MAX_CHARS", kQuickAskLimit);
  listing.add_constant("DROPPED_FILE_MAX_BYTES", kDroppedFileLimit);
  listing.add_constant("AGENT_CONTEXT_TOKENS", runtime::kAgentContextTokens);
  return listing.value();
}

}  // namespace zqv::desktop
