// Runtime methods for components, the hardware report, graphics-card advice
// and diagnostics.
#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/components/catalog_ops.hpp"
#include "zqv-runtime/manager/api_table.hpp"
#include "zqv-runtime/manager/blocking_wait.hpp"

namespace zqv::runtime {
namespace {

// The rows keep the order list_components gives them. One row that can't be turned into JSON fails
// the whole call, so the page never gets a partial list.
Result<json::Value> components_list(Manager& m, const Confirmer&, const Params&) {
  json::Value list = json::Value::array();
  for (const ComponentRow& row : m.list_components()) {
    ZQV_TRY(json::Value entry, value_of(row));
    list.push_back(std::move(entry));
  }
  return list;
}

Result<json::Value> install_component(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::string id, p.required<std::string>("id"));
  // Components go through the same download call as models. The 2 is the kind that download_kind
  // in the catalog methods gives for a backend or a runtime.
  return null_after(m.download(id, 2));
}

Result<json::Value> remove_component(Manager& m, const Confirmer& c, const Params& p) {
  ZQV_TRY(std::string id, p.required<std::string>("id"));
  // Looked up before asking, both to refuse an unknown id without a question and because the
  // question shows the component's label, not its id.
  const Component* known = components::component_for_id(components::all_components(), id);
  if (known == nullptr) return fail(Problem::bad_request_owned("no component '" + id + "'").into_error());
  ZQV_CHECK(confirm(c, {"delete", {{"name", known->label}}}));
  return null_after(wait_for(m.runtime(), m.remove_component(id)));
}

Result<json::Value> graphics_card_help(Manager& m, const Confirmer&, const Params&) {
  const std::optional<GpuOffer> offer = wait_for(m.runtime(), m.graphics_card_help());
  // Having no offer is a normal answer and comes back as JSON null, not as a problem.
  if (!offer) return json::Value();
  return value_of(*offer);
}

Result<json::Value> hardware(Manager& m, const Confirmer&, const Params& p) {
  // Only a JSON true asks for a fresh report.
  const json::Value* refresh = p.member("refresh");
  // A missing value, the text "true" and the number 1 all count as false.
  const bool fresh = refresh != nullptr && refresh->is_boolean() && refresh->get<bool>();
  ZQV_TRY(Hardware report, wait_for(m.runtime(), m.probe_hardware(fresh, std::nullopt)));
  return value_of(report);
}

Result<json::Value> diagnostics(Manager& m, const Confirmer&, const Params&) {
  // The awaited result is already JSON or an error, so it is returned without conversion.
  return wait_for(m.runtime(), m.diagnostics());
}

}  // namespace

void add_component_methods(HandlerTable& table) {
  table.insert({
      {"components", components_list},
      {"installComponent", install_component},
      {"removeComponent", remove_component},
      {"graphicsCardHelp", graphics_card_help},
      {"hardware", hardware},
      {"diagnostics", diagnostics},
  });
}

}  // namespace zqv::runtime
