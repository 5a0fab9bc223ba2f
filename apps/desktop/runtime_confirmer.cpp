#include "apps/desktop/runtime_confirmer.hpp"

#include <optional>
#include <string>

#include "apps/desktop/confirm.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::desktop {
namespace {

// The add-on "item" question as the runtime puts it: a place is a host name,
// or {"port": N} for this computer.
ConfirmAddOnItem addon_item_request(const runtime::Confirmation& question) {
  const auto value = [&](const char* key) -> std::optional<std::string> {
    auto it = question.values.find(key);
    if (it == question.values.end()) return std::nullopt;
    return it->second;
  };
  ConfirmAddOnItem item{
      value("name").value_or(""),  value("publisher").value_or(""), value("host"), std::nullopt, std::nullopt,
      value("update").has_value(), value("skills").has_value()};
  if (auto places = value("places")) {
    item.places.emplace();
    if (Result<json::Value> list = json::parse(*places); list && list->is_array())
      for (const json::Value& place : *list) {
        if (place.is_string()) item.places->emplace_back(std::in_place_type<std::string>, place.get<std::string>());
        else if (place.is_object() && place.contains("port") && place["port"].is_number_unsigned())
          item.places->emplace_back(std::in_place_type<ThisComputer>, place["port"].get<std::uint16_t>());
      }
  }
  return item;
}

}  // namespace

runtime::Confirmer dialog_confirmer(std::shared_ptr<Confirmer> confirmer) {
  return [confirmer](const runtime::Confirmation& question) {
    const auto value = [&](const char* key) {
      auto it = question.values.find(key);
      return it == question.values.end() ? std::string() : it->second;
    };
    ConfirmRequest request;
    if (question.kind == "endpoint") request = ConfirmEndpoint{value("origin")};
    else if (question.kind == "delete") request = ConfirmDelete{value("name")};
    else if (question.kind == "modelsDir") request = ConfirmModelsDir{value("path"), value("readOnly") == "true"};
    else if (question.kind == "deleteSkill") request = ConfirmDeleteSkill{value("name")};
    else if (question.kind == "mcpServer") request = ConfirmMcpServer{value("name"), value("command")};
    else if (question.kind == "item") request = addon_item_request(question);
    else return runtime::ConfirmAnswer::unavailable;
    return confirmer->confirm(request) == 0 ? runtime::ConfirmAnswer::yes : runtime::ConfirmAnswer::no;
  };
}

}  // namespace zqv::desktop
