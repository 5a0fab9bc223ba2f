#pragma once
// What the Mail page's methods answer, each a record of its own, so that
// the page's contract is written from the same fields the replies are.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/json/record.hpp"
#include "zqv-mail/accounts.hpp"
#include "zqv-mail/draft.hpp"
#include "zqv-mail/list_item.hpp"
#include "zqv-mail/service.hpp"

namespace zqv::mail {

// "beginSignIn": the provider's sign-in page to open.
struct SignInPage {
  std::string url;
};
inline json::Fields<SignInPage> describe(json::Tag<SignInPage>) {
  return json::Fields<SignInPage>("SignInPage").req("url", &SignInPage::url);
}

// "finishSignIn", "addPassword".
struct AddedAccount {
  AccountView account;
};
inline json::Fields<AddedAccount> describe(json::Tag<AddedAccount>) {
  return json::Fields<AddedAccount>("AddedAccount").req("account", &AddedAccount::account);
}

// One account's step of "sync": what changed, and its state when the step failed.
struct AccountSync {
  std::string account_id;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::uint64_t flags_changed = 0;
  std::optional<AccountState> state;
};
inline json::Fields<AccountSync> describe(json::Tag<AccountSync>) {
  return json::Fields<AccountSync>("AccountSync")
      .req("accountId", &AccountSync::account_id)
      .req("new", &AccountSync::added)
      .req("removed", &AccountSync::removed)
      .req("flagsChanged", &AccountSync::flags_changed)
      .opt("state", &AccountSync::state);
}

struct SyncReply {
  std::vector<AccountSync> results;
};
inline json::Fields<SyncReply> describe(json::Tag<SyncReply>) {
  return json::Fields<SyncReply>("SyncReply").req("results", &SyncReply::results);
}

// "check": every account as it stands after its sign-in was tried.
struct CheckReply {
  std::vector<AccountView> accounts;
};
inline json::Fields<CheckReply> describe(json::Tag<CheckReply>) {
  return json::Fields<CheckReply>("CheckReply").req("accounts", &CheckReply::accounts);
}

struct InboxSummary {
  std::int64_t generated_ms = 0;
  std::string headline;
};
inline json::Fields<InboxSummary> describe(json::Tag<InboxSummary>) {
  return json::Fields<InboxSummary>("InboxSummary")
      .req("generatedMs", &InboxSummary::generated_ms)
      .req("headline", &InboxSummary::headline);
}

// "messages".
struct MessagesReply {
  std::vector<MailListItem> messages;
  std::optional<InboxSummary> summary;
  std::int64_t waiting_for_agent = 0;
};
inline json::Fields<MessagesReply> describe(json::Tag<MessagesReply>) {
  return json::Fields<MessagesReply>("MessagesReply")
      .req("messages", &MessagesReply::messages)
      .opt("summary", &MessagesReply::summary)
      .req("waitingForAgent", &MessagesReply::waiting_for_agent);
}

struct AttachmentView {
  std::string content_type;
  std::optional<std::string> name;
  std::uint64_t size = 0;
};
inline json::Fields<AttachmentView> describe(json::Tag<AttachmentView>) {
  return json::Fields<AttachmentView>("AttachmentView")
      .req("contentType", &AttachmentView::content_type)
      .opt("name", &AttachmentView::name)
      .req("size", &AttachmentView::size);
}

struct ForwardedView {
  std::string from;
  std::vector<std::string> to;
  std::optional<std::int64_t> date_ms;
  std::string subject;
  std::string text;
};
inline json::Fields<ForwardedView> describe(json::Tag<ForwardedView>) {
  return json::Fields<ForwardedView>("ForwardedView")
      .req("from", &ForwardedView::from)
      .req("to", &ForwardedView::to)
      .opt("dateMs", &ForwardedView::date_ms)
      .req("subject", &ForwardedView::subject)
      .req("text", &ForwardedView::text);
}

// "read": a message opened, its body made safe for display.
struct MessageView {
  std::vector<AttachmentView> attachments;
  std::vector<ForwardedView> forwarded;
  std::uint64_t blocked = 0;  // remote images held back
  std::optional<std::string> html;
  std::optional<std::string> remote_html;
  std::string text;
};
inline json::Fields<MessageView> describe(json::Tag<MessageView>) {
  return json::Fields<MessageView>("MessageView")
      .req("attachments", &MessageView::attachments)
      .req("forwarded", &MessageView::forwarded)
      .req("blocked", &MessageView::blocked)
      .opt("html", &MessageView::html)
      .opt("remoteHtml", &MessageView::remote_html)
      .req("text", &MessageView::text);
}

// Which providers' sign-in this build can offer.
struct SignInOffers {
  bool google = false;
  bool microsoft = false;
};
inline json::Fields<SignInOffers> describe(json::Tag<SignInOffers>) {
  return json::Fields<SignInOffers>("SignInOffers")
      .req("google", &SignInOffers::google)
      .req("microsoft", &SignInOffers::microsoft);
}

// "accounts".
struct AccountsReply {
  std::vector<AccountView> accounts;
  SignInOffers can_sign_in;
};
inline json::Fields<AccountsReply> describe(json::Tag<AccountsReply>) {
  return json::Fields<AccountsReply>("AccountsReply")
      .req("accounts", &AccountsReply::accounts)
      .req("canSignIn", &AccountsReply::can_sign_in);
}

// "settings".
struct MailSettings {
  bool agent_actions = false;
  bool drafts_in_chats = false;
};
inline json::Fields<MailSettings> describe(json::Tag<MailSettings>) {
  return json::Fields<MailSettings>("MailSettings")
      .req("agentActions", &MailSettings::agent_actions)
      .req("draftsInChats", &MailSettings::drafts_in_chats);
}

// "startSorting": the errand's code, which the agent's conversation carries.
struct SortingStarted {
  std::string code;
};
inline json::Fields<SortingStarted> describe(json::Tag<SortingStarted>) {
  return json::Fields<SortingStarted>("SortingStarted").req("code", &SortingStarted::code);
}

// "requestDrafts": how many messages wait for a draft, and the errand's code when one was started.
struct DraftsRequested {
  std::int64_t count = 0;
  std::optional<std::string> code;
};
inline json::Fields<DraftsRequested> describe(json::Tag<DraftsRequested>) {
  return json::Fields<DraftsRequested>("DraftsRequested")
      .req("count", &DraftsRequested::count)
      .opt("code", &DraftsRequested::code);
}

// "draft".
struct SavedDraft {
  std::optional<Draft> draft;
};
inline json::Fields<SavedDraft> describe(json::Tag<SavedDraft>) {
  return json::Fields<SavedDraft>("SavedDraft").opt("draft", &SavedDraft::draft);
}

// "editDraft": the draft as saved, and whether the server's drafts folder has the new copy.
struct EditedDraft {
  Draft draft;
  bool in_drafts = false;
};
inline json::Fields<EditedDraft> describe(json::Tag<EditedDraft>) {
  return json::Fields<EditedDraft>("EditedDraft")
      .req("draft", &EditedDraft::draft)
      .req("inDrafts", &EditedDraft::in_drafts);
}

// "send": tidy when the server's draft copy went and a sent copy was filed.
struct SentReply {
  bool tidy = false;
};
inline json::Fields<SentReply> describe(json::Tag<SentReply>) {
  return json::Fields<SentReply>("SentReply").req("tidy", &SentReply::tidy);
}

}  // namespace zqv::mail
