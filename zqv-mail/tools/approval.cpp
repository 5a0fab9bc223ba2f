/*
 * Decides whether a finished message may be sent, checking the cheap and strict conditions before
 * the person is bothered. The hourly and daily limits and the repeat guard come first and hold
 * even for recipients already granted. Grants then let a message skip the card; otherwise the
 * person approves it, and may have new grants stored for its recipients.
 */
#include "zqv-mail/tools/detail/approval.hpp"

#include "zqv-core/text/unicode.hpp"
#include "zqv-mail/compose.hpp"
#include "zqv-mail/tools/detail/texts.hpp"

namespace zqv::mail {
namespace {

// One hour, the same span the card announces as "grantMinutes" 60; the two must change together.
constexpr std::int64_t kGrantSeconds = 3600;

std::string send_key(std::string_view address) { return "send:" + text::to_lower(address); }

}  // namespace

bool all_recipients_granted(const std::vector<std::string>& recipients, MailStore& store, std::string_view thread,
                            std::int64_t now) {
  // One recipient without a grant is enough to bring up the card for the whole message. A failed
  // lookup counts as no grant, so it leads to a question and not to a send.
  for (const std::string& address : recipients) {
    auto granted = store.has_grant(thread, send_key(address), now);
    if (!granted || !*granted) return false;
  }
  return true;
}

std::variant<std::string, Refusal> send_new_message(MailTools& tools, PersonAsker& asker, std::string_view thread,
                                                    std::string_view from, const Draft& message, std::string_view how) {
  const std::int64_t now = now_seconds();
  const SendLimits limits;
  auto in_thread = tools.store.thread_sends_since(thread, now - 3600);
  if (!in_thread) return Refusal{mail_cache_error(in_thread.error().message())};
  if (*in_thread >= limits.per_thread_hour) return Refusal{std::string(kTextSendLimit)};
  // Counts sends of the last 86400 seconds across all threads, where the check above looks at one
  // thread over the last hour.
  auto in_day = tools.store.sends_since(now - 86400);
  if (!in_day) return Refusal{mail_cache_error(in_day.error().message())};
  if (*in_day >= limits.per_day) return Refusal{std::string(kTextSendLimit)};
  std::string digest = sent_digest(message);
  auto repeat = tools.store.sent_recently(digest, now - limits.repeat_window);
  if (!repeat) return Refusal{mail_cache_error(repeat.error().message())};
  if (*repeat) return Refusal{std::string(kTextSentAMomentAgo)};

  const std::vector<std::string> recipients = all_recipients(message);
  if (all_recipients_granted(recipients, tools.store, thread, now)) return digest;

  json::Value card = json::Value::object();
  card["action"] = "send";
  card["how"] = std::string(how);
  card["from"] = std::string(from);
  card["to"] = message.to;
  card["cc"] = message.cc;
  card["subject"] = message.subject;
  card["body"] = message.body;
  // The card learns only that an original is quoted below the body, not the quoted text.
  card["quoted"] = !message.quoted.empty();
  card["grantMinutes"] = 60;
  std::string question = "Send this message to ";
  for (std::size_t i = 0; i < recipients.size(); ++i) question += (i ? ", " : "") + recipients[i];
  question += "?";
  auto approved = ask_person_to_approve(asker, std::move(card), question);
  if (auto* refused = std::get_if<Refusal>(&approved)) return *refused;
  // An approval for this message alone stores nothing. A grant runs from the time taken at the
  // top, before the card was shown, and if one can't be stored the send is refused although the
  // person approved it.
  if (std::get<bool>(approved)) {
    for (const std::string& address : recipients)
      if (auto stored = tools.store.grant(thread, send_key(address), now, now + kGrantSeconds); !stored)
        return Refusal{mail_cache_error(stored.error().message())};
  }
  return digest;
}

}  // namespace zqv::mail
