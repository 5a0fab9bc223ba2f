/*
 * Decides whether a tool call may touch the person's mail, and turns each no into a sentence for
 * the model. ensure_chat_mail_access tries the errand code first, then what the store holds for
 * the conversation, and only then asks the person. check_agent_may_act puts the stricter
 * conditions for sending and trashing on top of it, and ask_person_to_approve gets the yes for a
 * single action. A failed read or write of the store ends in a refusal, never in access.
 */
#include "zqv-mail/tools/access.hpp"

#include <algorithm>

#include "zqv-core/text/unicode.hpp"
#include "zqv-mail/tools/detail/texts.hpp"

namespace zqv::mail {
namespace {

// In seconds, so an errand code is accepted for half an hour.
constexpr std::int64_t kErrandLifetime = 1800;

constexpr std::string_view kNotOpen =
    "This is not open to you here: it works only for sorting or replies the person starts from the Mail page (\"Sort "
    "with agent\" or \"Draft replies\"), and their message then carries an errand code. Do not ask the person for a "
    "code. To look at their mail in a conversation, use mail_list and mail_read: they are asked once whether to "
    "allow it.";
constexpr std::string_view kNoAccount =
    "No mail account is connected yet. Tell the person to connect one first: open Mail in the sidebar and choose "
    "where their mail is.";
constexpr std::string_view kConsentPlain =
    "Let the agent look at your mail in this chat? It can list and read your recent messages. It cannot send, move "
    "or delete mail unless you turn that on in Settings, under Mail, and then only with your approval each time. "
    "You're asked once for this chat.";
constexpr std::string_view kConsentDrafts =
    "Let the agent look at your mail in this chat? It can list and read your recent messages, and save reply drafts "
    "in your Drafts folder for you to read and send yourself. It cannot send, move or delete mail unless you turn "
    "that on in Settings, under Mail, and then only with your approval each time. You're asked once for this chat.";
constexpr std::string_view kConsentUnanswered =
    "The person could not be asked just now, so mail was not opened. Tell them to open Mail in the sidebar, or to "
    "ask again in a moment.";
constexpr std::string_view kConsentDeclined =
    "The person chose not to let you into their mail in this conversation. Don't try again unless they ask you to.";
constexpr std::string_view kScheduledTask = "A scheduled task cannot send or move mail: nobody is there to approve it.";
constexpr std::string_view kActionsOff =
    "The person has not allowed the agent to send mail or move it to Trash. They can turn it on in Settings, under "
    "Mail. Do not do it another way: tell them what you would have done.";
constexpr std::string_view kApprovalUnanswered =
    "The person could not be asked just now, so nothing was done. Tell them, and try again only if they ask.";
constexpr std::string_view kApprovalDeclined =
    "The person did not approve it, so nothing was done. Do not try again unless they ask you to.";

// Gives nullptr both for a missing key and for a value that isn't an object, so lookups in
// untrusted JSON need no check of their own. The pointer leads into the given value, which must
// outlive it.
const json::Value* member(const json::Value& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(std::string(name));
  return it == value.end() ? nullptr : &*it;
}

// The requested schema has no properties, so the question itself asks for no fields; what the card
// needs to draw itself travels under "_meta".
json::Value question(std::string_view message, json::Value card) {
  json::Value q = json::Value::object();
  q["message"] = std::string(message);
  q["requestedSchema"] = json::Value{{"properties", json::Value::object()}, {"type", "object"}};
  q["_meta"] = json::Value{{"marrowby/mail", std::move(card)}};
  return q;
}

Refusal cache_refusal(const Error& e) { return {mail_cache_error(e.message())}; }

// Only the stored text "1" means on. A setting that was never written compares unequal and counts
// as off.
std::variant<bool, Refusal> drafts_in_chats(MailTools& tools) {
  auto value = tools.store.setting("drafts_in_chats");
  if (!value) return cache_refusal(value.error());
  return *value == std::optional<std::string>("1");
}

}  // namespace

std::string not_open_text(const MailTools& tools) {
  return std::string(tools.mail.accounts().empty() ? kNoAccount : kNotOpen);
}

// No answer, an answer that isn't an object and an action that isn't a string all come out as
// absent. Callers report that as "could not be asked", which is kept apart from a person who
// declined.
std::optional<std::string> answer_action(const std::optional<json::Value>& answer) {
  if (!answer) return std::nullopt;
  const json::Value* action = member(*answer, "action");
  if (!action || !action->is_string()) return std::nullopt;
  return action->get<std::string>();
}

// The order of the steps matters: a valid errand code needs no consent card, and the person is
// asked only when an account and a thread id exist and the store has no row for the thread.
MailAccess ensure_chat_mail_access(MailTools& tools, const json::Value& meta, PersonAsker& asker,
                                   const json::Value& arguments, const std::vector<std::string>& errand_kinds,
                                   bool conversations) {
  const std::int64_t now = now_seconds();
  const json::Value* errand = member(arguments, "errand");
  if (errand && errand->is_string() && !errand->get_ref<const std::string&>().empty()) {
    ErrandAccess matched;
    // One code may match several kinds, and all that match are returned. A kind without a live
    // code is passed over. When none matches, the call isn't refused yet but goes on as an
    // ordinary conversation.
    for (const std::string& kind : errand_kinds) {
      auto code = tools.store.errand_code(kind, now, kErrandLifetime);
      if (!code) return cache_refusal(code.error());
      if (*code && **code == errand->get_ref<const std::string&>()) matched.kinds.push_back(kind);
    }
    if (!matched.kinds.empty()) return matched;
  }
  if (!conversations || tools.mail.accounts().empty()) return Refusal{not_open_text(tools)};
  const std::optional<std::string> thread = mcp::read_turn_meta(meta).thread_id;
  // Consent is stored by thread id, so without one there would be nothing to attach the answer to.
  if (!thread || thread->empty()) return Refusal{not_open_text(tools)};

  auto row = tools.store.chat_access(*thread, now);
  if (!row) return cache_refusal(row.error());
  // The row has three outcomes: a failed read, no row yet, or a flag. The flag is true for a
  // scheduled task, which may draft whatever the setting says; false marks a conversation the
  // person let in, where the drafts setting is read afresh on each call.
  if (*row) {
    if (**row) return ChatAccess{*thread, true};
    auto drafts = drafts_in_chats(tools);
    if (auto* refused = std::get_if<Refusal>(&drafts)) return *refused;
    return ChatAccess{*thread, std::get<bool>(drafts)};
  }

  // Read before the question because the card must say whether drafts are included in what the
  // person agrees to.
  auto drafts = drafts_in_chats(tools);
  if (auto* refused = std::get_if<Refusal>(&drafts)) return *refused;
  const bool with_drafts = std::get<bool>(drafts);
  json::Value card{{"consent", true}, {"drafts", with_drafts}};
  const auto action = answer_action(asker.ask(question(with_drafts ? kConsentDrafts : kConsentPlain, std::move(card))));
  if (!action) return Refusal{std::string(kConsentUnanswered)};
  // Only "accept" lets the call through. Any other action is a decline, and it isn't stored here;
  // the refusal text is what tells the model not to try again.
  if (*action != "accept") return Refusal{std::string(kConsentDeclined)};
  if (auto stored = tools.store.record_chat_access(*thread, now, false); !stored) return cache_refusal(stored.error());
  // The setting can change while the card is waiting for an answer, so it is read once more and
  // the newer value decides about drafts.
  auto now_drafts = drafts_in_chats(tools);
  if (auto* refused = std::get_if<Refusal>(&now_drafts)) return *refused;
  return ChatAccess{*thread, std::get<bool>(now_drafts)};
}

std::variant<std::string, Refusal> check_agent_may_act(MailTools& tools, const json::Value& meta, PersonAsker& asker,
                                                       const json::Value& arguments) {
  // With an empty list of kinds no errand code can match, so a code from the Mail page never opens
  // sending or trashing. It is also what keeps the std::get below from throwing.
  MailAccess access = ensure_chat_mail_access(tools, meta, asker, arguments, {}, true);
  if (auto* refused = std::get_if<Refusal>(&access)) return *refused;
  // No errand kind is accepted above, so this is a conversation.
  const std::string thread = std::get<ChatAccess>(access).thread;
  // ChatAccess doesn't tell a scheduled task from a conversation with drafts turned on, as both
  // have may_draft set, so the row is read again for its flag.
  auto row = tools.store.chat_access(thread, now_seconds());
  if (!row) return cache_refusal(row.error());
  if (*row && **row) return Refusal{std::string(kScheduledTask)};
  auto actions = tools.store.setting("agent_actions");
  if (!actions) return cache_refusal(actions.error());
  // Letting the agent read mail in a chat isn't enough: this setting must be "1" as well, and
  // unset counts as off.
  if (*actions != std::optional<std::string>("1")) return Refusal{std::string(kActionsOff)};
  return thread;
}

// The bool isn't the approval itself. Both values mean the person accepted: false for this one
// action, true when they also ticked to allow it for a while. Not accepting comes back as a
// Refusal.
std::variant<bool, Refusal> ask_person_to_approve(PersonAsker& asker, json::Value card, std::string_view message) {
  std::optional<json::Value> answer = asker.ask(question(message, std::move(card)));
  const auto action = answer_action(answer);
  if (!action) return Refusal{std::string(kApprovalUnanswered)};
  if (*action != "accept") return Refusal{std::string(kApprovalDeclined)};
  // An action was found, so the answer is present here. It is kept in a local because content and
  // remember point into it.
  const json::Value* content = member(*answer, "content");
  const json::Value* remember = content ? member(*content, "remember") : nullptr;
  // A missing "remember", or one that isn't a boolean such as the text "true", counts as false, so
  // a lasting permission needs a plain yes.
  return remember && remember->is_boolean() && remember->get<bool>();
}

// Addresses from the start of the role stay in the list even if their account has since been
// removed. Newer ones are lowercased before the comparison, so the same address in other letter
// case isn't added twice.
std::vector<std::string> own_addresses(const MailTools& tools) {
  std::vector<std::string> out = tools.startup_addresses;
  for (const Record& a : tools.mail.accounts()) {
    std::string lower = text::to_lower(a.address);
    if (std::find(out.begin(), out.end(), lower) == out.end()) out.push_back(std::move(lower));
  }
  return out;
}

}  // namespace zqv::mail
