#pragma once
// The runtime's method table, filled by one file per group of methods, and
// the small helpers every group shares.
//
// A method takes the call and only the owners it works on, and answers its
// record (`Result<void>` for null), which is what its entry answers, e.g.
//   Result<void> rename_model(const MethodCall& call, ModelSettings& settings);
// and is entered with the parameters it reads:
//   table.add("renameModel", blocking(rename_model),
//             {.params = {param::id("id"), param::name("name").optional()}});
// `blocking` runs it on the blocking pool, where it may read and write
// files and ask the person. A method that waits on the network or a process
// is a task instead, entered as `awaiting(...)`: it runs on the service
// thread and hands its blocking parts to `call.blocking`.

#include <filesystem>
#include <string>
#include <type_traits>

#include "zqv-core/dispatch/table.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-runtime/manager/api/api.hpp"
#include "zqv-runtime/manager/api/detail/replies.hpp"

namespace zqv::runtime {

using dispatch::awaiting;
using dispatch::blocking;
namespace param = dispatch::param;

// A method that is a task, answering a T.
template <class T>
using MethodTask = async::Task<Result<T>>;

// The owner a method works on, by its type; the runtime's folders for
// methods that need nothing else. (The manager itself needs no lookup.)
template <class Owner>
Owner& part(Manager& m, std::type_identity<Owner>) {
  if constexpr (std::is_same_v<Owner, const RuntimeFolders>) return m.folders();
  else if constexpr (std::is_same_v<Owner, ModelSettings>) return m.model_settings();
  else if constexpr (std::is_same_v<Owner, Downloads>) return m.downloads();
  else if constexpr (std::is_same_v<Owner, Components>) return m.components();
  else if constexpr (std::is_same_v<Owner, LocalServer>) return m.local_server();
  else if constexpr (std::is_same_v<Owner, Usage>) return m.usage();
  else if constexpr (std::is_same_v<Owner, Addons>) return m.addons();
  else static_assert(std::is_same_v<Owner, Manager>, "not an owner of the runtime manager");
}

// Models, outside services, settings, workspaces, chats and the agent's launch.
void add_model_methods(MethodTable& table);
// The local model list, downloads, the models folder, instructions and usage.
void add_catalog_methods(MethodTable& table);
// The local model server: start, stop, refit, benchmark, smoke and model tests.
void add_local_server_methods(MethodTable& table);
// Runtime components, hardware and diagnostics.
void add_component_methods(MethodTable& table);
// Pictures: conversation pictures and the media library.
void add_media_methods(MethodTable& table);
// Files the person hands over: chat attachments.
void add_file_methods(MethodTable& table);
// Add-ons: the catalog refresh, installing, switching and removing.
void add_addon_methods(MethodTable& table);
// The agent's tool servers and the person's own skills.
void add_tool_methods(MethodTable& table);

// Switches a tool server; switching on a server the person added asks first.
Result<void> enable_server_with_confirmation(const MethodCall& call, Addons& addons, const std::string& name,
                                             bool enabled);

}  // namespace zqv::runtime
