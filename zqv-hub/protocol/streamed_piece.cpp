#include "zqv-hub/protocol/streamed_piece.hpp"

#include "zqv-core/json/outline.hpp"

namespace zqv::hub {

bool is_streamed_piece(std::string_view line) {
  // Only the method's name counts, and the top level says it: the pieces
  // themselves are never built into a tree.
  const Result<json::Outline> outline = json::outline(line);
  if (!outline || !*outline) return false;
  const std::vector<json::OutlineMember>& top = **outline;
  if (json::find_member(top, "id")) return false;
  const json::OutlineMember* method = json::find_member(top, "method");
  if (!method || !method->text) return false;
  const std::string_view name = *method->text;
  const std::string_view last = name.substr(name.rfind('/') + 1);
  return last == "delta" || (last.size() > 5 && last.ends_with("Delta"));
}

}  // namespace zqv::hub
