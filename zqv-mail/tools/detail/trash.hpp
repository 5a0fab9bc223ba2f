#pragma once
// Moving inbox messages to the servers' Trash folders: per account one
// session, the folder the server marks \Trash, and the cache rows of the
// moved messages removed.

#include <cstdint>
#include <vector>

#include "zqv-mail/imap/session.hpp"
#include "zqv-mail/oauth/tokens.hpp"

namespace zqv::mail {

struct TrashError {
  enum Kind { Gone, NoTrash, NeedsSignIn, Failed };
  Kind kind = Failed;
  unsigned moved = 0;  // messages of earlier accounts moved before the failure
};

// Moves the uids of "INBOX" to the folder marked \Trash and logs out.
async::Task<std::optional<TrashError>> trash_uids(imap::ImapSession session, std::uint32_t uidvalidity,
                                                  std::vector<std::uint32_t> uids);

// `ids`: distinct, ascending. The number moved, or why not.
async::Task<std::variant<unsigned, TrashError>> trash_messages(const CredentialContext& context,
                                                               std::vector<std::int64_t> ids);

}  // namespace zqv::mail
