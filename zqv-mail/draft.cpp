#include "zqv-mail/draft.hpp"

namespace zqv::mail {

Result<Draft> parse_draft_text(std::string_view text) { return json::read<Draft>(text); }

std::string draft_text_of(const Draft& draft) {
  // Every member is a string or a list of strings: the writer can't fail.
  return json::write_compact(draft).value_or(std::string("{}"));
}

}  // namespace zqv::mail
