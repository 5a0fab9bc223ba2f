#pragma once
// The Mail page's reply drafts: asking the agent for drafts, reading a saved
// draft (fetched once from the server's drafts folder when only the server
// has it), the person's edit with a fresh server copy, sending it, and
// "sent" on the person's word.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-mail/oauth/tokens.hpp"
#include "zqv-mail/page/detail/replies.hpp"
#include "zqv-mail/page/detail/reply.hpp"
#include "zqv-mail/service.hpp"

namespace zqv::mail {

// How long the page waits for a mail server's answer to its logout.
inline constexpr auto kLogoutLimit = std::chrono::seconds(10);

// The person's edit of a saved reply.
struct Edit {
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string subject;
  std::string body;
};
inline json::Fields<Edit> describe(json::Tag<Edit>) {
  return json::Fields<Edit>("Edit")
      .req("to", &Edit::to)
      .def("cc", &Edit::cc)
      .req("subject", &Edit::subject)
      .req("body", &Edit::body);
}

// How many drafts were asked for, and the errand's code; blocking: runs on the pool's side.
Result<DraftsRequested> request_drafts_reply(const MailService& mail, const std::vector<std::int64_t>& ids);

// The saved draft, or none.
async::Task<Result<SavedDraft>> saved_draft_reply(const CredentialContext& credentials, std::int64_t id);

// The edited draft, and whether the server's drafts folder has its copy.
async::Task<Result<EditedDraft>> edit_draft_reply(const CredentialContext& credentials, std::int64_t id, Edit edit);

// The saved reply sent over SMTP, the server's draft copy removed and a sent
// copy filed (tidy false when those could not be done). `anyway`: the
// person's word that a send whose outcome was never written may go again.
async::Task<Result<SentReply>> send_reply(const CredentialContext& credentials, std::int64_t id, bool anyway);

// Once an "unsure" send is recorded as sent.
Result<dispatch::EmptyObject> mark_sent_reply(const MailService& mail, std::int64_t id);

}  // namespace zqv::mail
