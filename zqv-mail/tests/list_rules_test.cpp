/*
 * Checks how a stored MessageRow becomes what the list shows, and how the rules score a message.
 * The first three tests pass rows through MailListItem::from_row, with the current time as an
 * argument so that draft ages are exact. The last runs rule_priority over a table of rows with a
 * shared RuleContext. The two halves meet in the reason text, which the rules write and from_row
 * turns back into codes.
 */
#include <gtest/gtest.h>

#include "zqv-core/json/record.hpp"
#include "zqv-mail/list_item.hpp"
#include "zqv-mail/rules.hpp"

namespace zqv::mail {
namespace {

TEST(MailListItem, ConvertsAndShowsTheDraftStatus) {
  MessageRow row;
  row.id = 4;
  row.account = "a";
  row.flags = "\\Seen \\Flagged";
  row.date = 86400;
  row.prioritized_by = "Agent";
  auto item = MailListItem::from_row(row, 1000);
  EXPECT_FALSE(item.unread);
  EXPECT_TRUE(item.flagged);
  // The row holds seconds and the item milliseconds: 86400 becomes 86400000.
  EXPECT_EQ(item.date_ms, 86400000);
  EXPECT_EQ(item.by, "rules");
  EXPECT_EQ(*json::write_compact(item),
            R"({"id":4,"accountId":"a","fromName":"","fromAddr":"","fromMe":false,"subject":"","snippet":"",)"
            R"("dateMs":86400000,"unread":false,"flagged":true,"hasAttachments":false,"hasInvite":false,)"
            R"("inviteStartMs":null,"inviteAllDay":false,"priority":null,"label":null,"reason":null,)"
            R"("reasonCodes":null,"by":"rules","headerOnly":false,"picked":false,"draft":null})");
  // Flags are matched by exact case, so "\\seen" leaves the message unread.
  row.flags = "\\seen";
  EXPECT_TRUE(MailListItem::from_row(row, 0).unread);

  const std::int64_t now = 10000;
  using D = ListedDraft;
  // A status counts only for a limited time after the request, the last second included: 120
  // seconds for saving, 600 for working, 900 for sending. A missing time is treated as too old. A
  // late save or piece of work disappears, but a late send turns to unsure, since the mail may
  // have gone out. The final states ignore the time, and a status in other capitals shows nothing.
  struct Case {
    const char* status;
    std::optional<std::int64_t> requested;
    std::optional<ListedDraft> shown;
  } cases[] = {
      {"saving", now - 120, D::working},  {"saving", now - 121, std::nullopt},  {"saving", std::nullopt, std::nullopt},
      {"working", now - 600, D::working}, {"working", now - 601, std::nullopt}, {"sending", now - 900, D::sending},
      {"sending", now - 901, D::unsure},  {"sending", std::nullopt, D::unsure}, {"drafted", 1, D::drafted},
      {"unsure", 1, D::unsure},           {"sent", std::nullopt, D::sent},      {"Sent", 1, std::nullopt},
      {"parked", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    row.draft_status = c.status;
    row.draft_requested = c.requested;
    EXPECT_EQ(MailListItem::from_row(row, now).draft, c.shown) << c.status << " " << c.requested.value_or(-1);
  }
}

TEST(MailListItem, ShowsTheFourLabelsAndNoneForAnyOtherText) {
  const std::pair<std::optional<std::string>, std::string_view> cases[] = {
      {"urgent", R"("urgent")"}, {"action", R"("action")"}, {"fyi", R"("fyi")"},
      {"ignore", R"("ignore")"}, {"Urgent", "null"},        {"", "null"},
      {std::nullopt, "null"},
  };
  for (const auto& [stored, shown] : cases) {
    MessageRow row;
    row.label = stored;
    // Compared as JSON, because that is where a text outside the four labels must appear as null.
    const json::Value item = *json::to_value(MailListItem::from_row(row, 0));
    EXPECT_EQ(json::to_compact(item["label"]), shown) << stored.value_or("(none)");
  }
}

TEST(MailListItem, WordsFromTheBackEndTravelAsCodes) {
  MessageRow row;
  // The rules' own reason, in codes the page words in its language; the agent's stays as it wrote it.
  row.prioritized_by = "rules";
  row.reason = rule_reason_text({std::string(kMassMailing.text), std::string(kHasAttachment.text)});
  EXPECT_EQ(row.reason, "mass mailing, has an attachment");
  EXPECT_EQ(MailListItem::from_row(row, 0).reason_codes, (std::vector<std::string>{"massMailing", "hasAttachment"}));
  // An empty list still produces a text, and that text has a code of its own.
  row.reason = rule_reason_text({});
  EXPECT_EQ(MailListItem::from_row(row, 0).reason_codes, std::vector<std::string>{"nothingStandsOut"});
  // The first part is a known reason but the rest is not. One unknown part withholds all the
  // codes, so half a sentence is never translated.
  row.reason = "mass mailing, and the subject says sale";
  EXPECT_EQ(MailListItem::from_row(row, 0).reason_codes, std::nullopt);
  row.prioritized_by = "agent";
  row.reason = "mass mailing";
  EXPECT_EQ(MailListItem::from_row(row, 0).reason_codes, std::nullopt);
  // A large message's snippet says it was synced by its header.
  EXPECT_FALSE(MailListItem::from_row(row, 0).header_only);
  row.snippet = std::string(kLargeMessageSnippet);
  EXPECT_TRUE(MailListItem::from_row(row, 0).header_only);
}

TEST(RulePriority, CuesAndLabels) {
  RuleContext ctx;
  ctx.own_addresses = {"me@x.com"};
  int wrote_calls = 0;
  // Counts its calls, so the test can also check when the rules ask at all.
  ctx.wrote = [&](std::string_view id) {
    ++wrote_calls;
    return id == "<mine@x>";
  };
  struct Case {
    const char* name;
    MessageRow row;
    int score;
    const char* label;
    std::vector<std::string> reasons;
  };
  // Starts from an empty row, so each case states only the fields that raise its cues.
  auto row = [](auto&& edit) {
    MessageRow r;
    edit(r);
    return r;
  };
  // Every score starts from 30. A question adds 10, a deadline 25, an own address 5 and an
  // attachment 3, so "Please review" with "by Today" and a file gives 30 + 25 + 10 + 3 = 68. An
  // automated message loses 25, and a bulk and automated one stops at 0. Words are matched in any
  // case and inside longer words, as "a geode" shows. Bulk mail to an own address does not list
  // "addressed to you". The reasons come in a fixed order, which the comparison below depends on.
  const std::vector<Case> cases = {
      {"no cue", row([](MessageRow&) {}), 30, "fyi", {}},
      {"question mark", row([](MessageRow& r) { r.subject = "?"; }), 40, "action", {"asks something of you"}},
      {"bulk urgent to me",
       row([](MessageRow& r) {
         r.bulk = true;
         r.subject = "URGENT";
         r.to_addrs = "me@x.com";
       }),
       25,
       "fyi",
       {"mass mailing", "mentions a deadline"}},
      {"automated", row([](MessageRow& r) { r.auto_ = true; }), 5, "ignore", {"automated message"}},
      {"bulk and automated",
       row([](MessageRow& r) { r.bulk = r.auto_ = true; }),
       0,
       "ignore",
       {"mass mailing", "automated message"}},
      {"please today attachment",
       row([](MessageRow& r) {
         r.subject = "Please review";
         r.snippet = "by Today";
         r.has_attachments = true;
       }),
       68,
       "action",
       {"mentions a deadline", "asks something of you", "has an attachment"}},
      {"geode", row([](MessageRow& r) { r.snippet = "a geode"; }), 55, "action", {"mentions a deadline"}},
      {"korean",
       row([](MessageRow& r) { r.subject = "마감 부탁"; }),
       65,
       "action",
       {"mentions a deadline", "asks something of you"}},
      {"recipient in capitals", row([](MessageRow& r) { r.to_addrs = "ME@X.COM"; }), 35, "fyi", {"addressed to you"}},
      {"all but 1 and 2",
       row([](MessageRow& r) {
         r.important = r.has_calendar = r.has_attachments = true;
         r.subject = "urgent?";
         r.to_addrs = "me@x.com";
         r.in_reply_to = "<mine@x>";
         r.flags = "\\Flagged";
       }),
       100,
       "urgent",
       {"marked high importance", "mentions a deadline", "asks something of you", "addressed to you",
        "a reply to something you wrote", "a meeting invitation", "has an attachment", "flagged by you"}},
  };
  for (const Case& c : cases) {
    RuleVerdict v = rule_priority(c.row, ctx);
    EXPECT_EQ(v.score, c.score) << c.name;
    EXPECT_EQ(v.label, c.label) << c.name;
    EXPECT_EQ(v.reasons, c.reasons) << c.name;
  }
  EXPECT_EQ(wrote_calls, 1);  // an empty in_reply_to never asks
  MessageRow corr;
  corr.from_addr = "pal@x.com";
  ctx.correspondents = {"pal@x.com"};
  // A known correspondent adds 10 to the starting 30.
  EXPECT_EQ(rule_priority(corr, ctx).score, 40);
}

}  // namespace
}  // namespace zqv::mail
