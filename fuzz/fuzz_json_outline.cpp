// The top-level outline of a line against the full parser: it accepts
// exactly what json::parse accepts, is empty for any value but an object,
// and each member it finds reads as the parsed object has it (the last of
// repeated names, a string's text unescaped). The nested outline of a member
// is its top-level outline and the outline of that member's object, as two
// passes would read them.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zqv-core/json/outline.hpp"
#include "zqv-core/json/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const zqv::Result<zqv::json::Outline> outlined = zqv::json::outline(text);
  const zqv::Result<zqv::json::Value> parsed = zqv::json::parse(text);
  if (static_cast<bool>(outlined) != static_cast<bool>(parsed)) std::abort();
  if (!parsed) return 0;
  if (outlined->has_value() != parsed->is_object()) std::abort();
  if (!parsed->is_object()) return 0;
  const auto& members = **outlined;
  for (const auto& member : members) {
    const zqv::json::OutlineMember* last = zqv::json::find_member(members, member.name);
    const auto found = parsed->find(member.name);
    if (last == nullptr || found == parsed->end()) std::abort();
    if (last->text.has_value() != found->is_string()) std::abort();
    if (last->text && *last->text != found->get_ref<const std::string&>()) std::abort();
  }
  if (parsed->size() > members.size()) std::abort();
  if (members.empty()) return 0;

  const std::string& name = members.front().name;
  const auto nested = zqv::json::outline_nested(text, name);
  if (!nested || !*nested || (*nested)->members.size() != members.size()) std::abort();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& a = (*nested)->members[i];
    if (a.name != members[i].name || a.text != members[i].text || a.source != members[i].source) std::abort();
  }
  const zqv::json::OutlineMember* last = zqv::json::find_member(members, name);
  const zqv::Result<zqv::json::Outline> inner = zqv::json::outline(last->source);
  if (!inner || inner->has_value() != (*nested)->nested.has_value()) std::abort();
  if (!*inner) return 0;
  const auto& expected = **inner;
  const auto& got = *(*nested)->nested;
  if (expected.size() != got.size()) std::abort();
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].name != expected[i].name || got[i].text != expected[i].text || got[i].source != expected[i].source)
      std::abort();
  }
  return 0;
}
