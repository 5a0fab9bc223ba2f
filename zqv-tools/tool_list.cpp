#include "zqv-tools/detail/tool_list.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "zqv-core/json/record.hpp"

namespace zqv::tools {
namespace {

bool is_tool_name_value(const json::Value& name) {
  if (!name.is_string()) return false;
  const std::string& text = name.get_ref<const std::string&>();
  if (text.empty() || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
  });
}

bool is_tool_entry(const json::Value& element) {
  if (!element.is_object()) return false;
  auto name = element.find("name");
  auto description = element.find("description");
  auto schema = element.find("inputSchema");
  if (name == element.end() || !is_tool_name_value(*name)) return false;
  if (description == element.end() || !description->is_string()) return false;
  if (schema == element.end() || !schema->is_object()) return false;
  auto type = schema->find("type");
  return type != schema->end() && *type == "object";
}

json::Value mcp_entry(const json::Value& element) {
  json::Value entry{{"name", element.at("name")},
                    {"description", element.at("description")},
                    {"inputSchema", element.at("inputSchema")}};
  if (auto title = element.find("title"); title != element.end() && title->is_string()) entry["title"] = *title;
  if (auto notes = element.find("annotations"); notes != element.end() && notes->is_object())
    entry["annotations"] = *notes;
  return entry;
}

}  // namespace

Result<std::vector<json::Value>> build_tool_list(std::string_view description,
                                                 const std::vector<std::string>& offered) {
  if (description.size() > kMaxDescriptionSize) return fail("its list of tools is over 32 KB");
  Result<std::vector<json::Value>> parsed = json::read<std::vector<json::Value>>(description);
  if (!parsed) return fail("its list of tools isn't a JSON array: " + parsed.error().message());
  std::vector<json::Value> list;
  std::set<std::string> seen;
  std::size_t number = 0;
  for (const json::Value& element : *parsed) {
    ++number;
    if (!is_tool_entry(element))
      return fail(fmt::format("its tool number {} has no name, description or input schema", number));
    const std::string& name = element.at("name").get_ref<const std::string&>();
    if (!seen.insert(name).second) return fail(fmt::format("it has two tools named {}", name));
    if (!offered.empty() && std::find(offered.begin(), offered.end(), name) == offered.end()) continue;
    list.push_back(mcp_entry(element));
  }
  return list;
}

}  // namespace zqv::tools
