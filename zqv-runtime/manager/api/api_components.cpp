// Runtime methods for components, the hardware report, graphics-card advice
// and diagnostics.
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/components/catalog_ops.hpp"
#include "zqv-runtime/hardware/diagnostics.hpp"
#include "zqv-runtime/manager/api/detail/api_table.hpp"

namespace zqv::runtime {
namespace {

Result<json::Value> components_list(const MethodCall&, Components& components) {
  json::Value list = json::Value::array();
  for (const ComponentRow& row : components.list_components()) {
    ZQV_TRY(json::Value entry, value_of(row));
    list.push_back(std::move(entry));
  }
  return list;
}

Result<json::Value> install_component(const MethodCall& c, Components& components) {
  ZQV_TRY(std::string id, c.params.required<std::string>("id"));
  return null_after(components.install(id));
}

MethodTask remove_component(const MethodCall& c, Components& components) {
  Result<std::string> id = c.params.required<std::string>("id");
  if (!id) co_return fail(std::move(id).error());
  std::optional<std::string> label = components.known_component_label(*id);
  if (!label) co_return fail(Problem::bad_request_owned("no component '" + text::quoted_input(*id) + "'").into_error());
  // Asking is no use while the answer can only be refused.
  if (Result<void> removable = components.check_removable(*id); !removable)
    co_return fail(std::move(removable).error());
  auto ask = [&c, &label] { return c.confirm({"delete", {{"name", *label}}}); };
  if (Result<void> asked = co_await c.blocking(std::move(ask)); !asked) co_return fail(std::move(asked).error());
  co_return null_after(co_await components.remove_component(*id, c.pool()));
}

MethodTask graphics_card_help(const MethodCall&, Components& components) {
  const std::optional<GpuOffer> offer = co_await components.graphics_card_help();
  if (!offer) co_return json::Value();
  co_return value_of(*offer);
}

MethodTask hardware_report(const MethodCall& c, Components& components) {
  // Only a JSON true asks for a fresh report.
  Result<bool> fresh = c.params.flag("refresh");
  if (!fresh) co_return fail(std::move(fresh).error());
  Result<Hardware> report = co_await components.probe_hardware(*fresh, std::nullopt);
  if (!report) co_return fail(std::move(report).error());
  co_return value_of(*report);
}

MethodTask diagnostics(const MethodCall&, Components& components) { co_return co_await components.diagnostics(); }

}  // namespace

void add_component_methods(MethodTable& table) {
  const auto id = param::id("id");
  table.add("components", blocking(components_list), {.reply = returns<std::vector<ComponentRow>>()})
      .add("installComponent", blocking(install_component), {.params = {id}})
      .add("removeComponent", awaiting(remove_component), {.params = {id}})
      .add("graphicsCardHelp", awaiting(graphics_card_help), {.reply = returns<std::optional<GpuOffer>>()})
      .add("hardware", awaiting(hardware_report),
           {.params = {param::boolean("refresh").optional().like("false")}, .reply = returns<Hardware>()})
      .add("diagnostics", awaiting(diagnostics),
           {.reply = returns<runtime::hardware::Diagnostics>(), .within = std::chrono::seconds(30)});
}

}  // namespace zqv::runtime
