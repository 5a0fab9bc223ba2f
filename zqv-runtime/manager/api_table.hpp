#pragma once
// The dispatcher's method table, filled by one file per group of methods
// (models and settings, the local model server, components and hardware),
// and the small helpers every group shares.

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "zqv-core/json/record.hpp"
#include "zqv-runtime/manager/api.hpp"
#include "zqv-runtime/manager/params.hpp"

namespace zqv::runtime {

using Handler = Result<json::Value> (*)(Manager&, const Confirmer&, const Params&);
using HandlerTable = std::map<std::string_view, Handler>;

// Models, outside services, settings, chats, instructions and usage.
void add_model_methods(HandlerTable& table);
// The local model list, downloads, the models folder, instructions and usage.
void add_catalog_methods(HandlerTable& table);
// The local model server: start, stop, refit, benchmark, smoke and model tests.
void add_local_server_methods(HandlerTable& table);
// Runtime components, hardware and diagnostics.
void add_component_methods(HandlerTable& table);
// Pictures: conversation pictures and the media library.
void add_media_methods(HandlerTable& table);
// Files the person hands over: chat attachments.
void add_file_methods(HandlerTable& table);
// Add-ons: the catalog refresh, installing, switching and removing.
void add_addon_methods(HandlerTable& table);
// The agent's tool servers and the person's own skills.
void add_tool_methods(HandlerTable& table);

// Switches a tool server; switching on a server the person added asks first.
Result<json::Value> enable_server_with_confirmation(Manager& m, const Confirmer& confirmer, const std::string& name,
                                                    bool enabled);

// JSON null once `done` succeeded.
Result<json::Value> null_after(Result<void> done);
// Asks the person; "declined" or "confirmUnavailable" unless they said yes.
Result<void> confirm(const Confirmer& confirmer, Confirmation question);

template <class T>
Result<json::Value> value_of(const T& record) {
  return json::to_value(record);
}

}  // namespace zqv::runtime
