#pragma once
// Everything the mail tools show the model from a message was written by
// somebody else. These are the texts it passes through first: one clean line
// with a length cut, the body wrapped in tags that mark the sender's words
// (with anything that looks like those tags made inert), the sender label,
// the local date, and the per-item lines of listings and cards.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/json/value.hpp"
#include "zqv-mail/accounts.hpp"
#include "zqv-mail/digest.hpp"
#include "zqv-mail/store.hpp"

namespace zqv::mail {

// Every look-alike of the body tags, in any case, spacing or bracket width.
std::string remove_untrusted_tags(std::string_view text);

// One line: invisible characters gone, controls and white space runs as one
// space, trimmed, cut to `max_chars` characters (then "…" follows), double
// quotes turned into apostrophes.
std::string untrusted_one_line(std::string_view text, std::size_t max_chars);

// The body, cut to `max_chars` characters, between the untrusted-mail tags
// and the note that it is the sender's words.
std::string untrusted_body_clipped(std::string_view text, std::size_t max_chars);

// "Name <address>", or the address alone when the row has no name.
std::string sender_label(const MessageRow& row);

// "%Y-%m-%d %H:%M" in the computer's zone; empty outside the calendar's range.
std::string local_time_text(std::int64_t seconds);

// "name (type, N bytes)", or "unnamed (...)" for one without a name.
std::string attachment_summary(const AttachmentInfo& attachment);
std::vector<std::string> attachment_summary_line(const std::vector<AttachmentInfo>& attachments);

// The texts of both lists, each one line cut to 120.
std::vector<std::string> truncate_texts_120(const std::vector<std::string>* first,
                                            const std::vector<std::string>* second);

// Per row {"account", "date", "from", "subject"}: the account's address
// (empty when no account has the row's id), the local date, the sender
// label and the subject.
std::vector<json::Value> mail_list_entries(const std::vector<MessageRow>& rows, const std::vector<Record>& accounts);

}  // namespace zqv::mail
