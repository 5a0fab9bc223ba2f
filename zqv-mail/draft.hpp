#pragma once
// A reply written but not sent, as the mail cache keeps it (JSON text in the
// message's draft_text column) and the Mail page receives it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv::mail {

struct Draft {
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string subject;
  std::string body;
  std::string quoted;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  std::optional<std::string> message_id;
  bool operator==(const Draft&) const = default;
};
inline json::Fields<Draft> describe(json::Tag<Draft>) {
  return json::Fields<Draft>("Draft")
      .req("to", &Draft::to)
      .def("cc", &Draft::cc)
      .req("subject", &Draft::subject)
      .req("body", &Draft::body)
      .def("quoted", &Draft::quoted)
      .def("inReplyTo", &Draft::in_reply_to)
      .def("references", &Draft::references)
      .def("messageId", &Draft::message_id);
}

Result<Draft> parse_draft_text(std::string_view text);
// The compact JSON text of a draft, all eight members in order.
std::string draft_text_of(const Draft& draft);

// The reply kept in a server's drafts folder read back as a Draft answering
// `answered_id`: recipients, subject, the body above the "On ... wrote:"
// line and the quotation from it on. None when it isn't a readable message
// or lacks recipients, subject or body.
std::optional<Draft> draft_from_server_copy(std::string_view raw, std::string_view answered_id);

}  // namespace zqv::mail
