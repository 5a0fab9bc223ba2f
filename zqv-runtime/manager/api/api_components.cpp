// Runtime methods for components, the hardware report, graphics-card advice
// and diagnostics.
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/components/catalog_ops.hpp"
#include "zqv-runtime/hardware/diagnostics.hpp"
#include "zqv-runtime/manager/api/detail/api_table.hpp"

namespace zqv::runtime {
namespace {

Result<std::vector<ComponentRow>> components_list(const MethodCall&, Components& components) {
  return components.list_components();
}

// Unlike removal, this asks the person nothing and doesn't look the id up: the id goes straight to
// install, whose result is the answer.
Result<void> install_component(const MethodCall& c, Components& components) {
  ZQV_TRY(std::string id, c.params.required<std::string>("id"));
  return components.install(id);
}

// Four steps in a fixed order: the id must be known, the component must be removable, the person
// must agree, and only then does the removal start. The first step to fail ends the call with its
// own error.
MethodTask<void> remove_component(const MethodCall& c, Components& components) {
  Result<std::string> id = c.params.required<std::string>("id");
  if (!id) co_return fail(std::move(id).error());
  // The label serves twice: its absence marks an unknown id, and its text is what the question
  // shows.
  std::optional<std::string> label = components.known_component_label(*id);
  if (!label) co_return fail(Problem::bad_request_owned("no component '" + text::quoted_input(*id) + "'").into_error());
  // Asking is no use while the answer can only be refused.
  if (Result<void> removable = components.check_removable(*id); !removable)
    co_return fail(std::move(removable).error());
  // The question waits for an answer, so it runs through c.blocking while this coroutine is
  // suspended. Capturing label by reference works because it lives in the coroutine's frame until
  // the co_await below has finished.
  auto ask = [&c, &label] { return c.confirm(ConfirmDelete{*label}); };
  if (Result<void> asked = co_await c.blocking(std::move(ask)); !asked) co_return fail(std::move(asked).error());
  co_return co_await components.remove_component(*id, c.pool());
}

MethodTask<std::optional<GpuOffer>> graphics_card_help(const MethodCall&, Components& components) {
  co_return co_await components.graphics_card_help();
}

MethodTask<Hardware> hardware_report(const MethodCall& c, Components& components) {
  // Only a JSON true asks for a fresh report.
  Result<bool> fresh = c.params.flag("refresh");
  if (!fresh) co_return fail(std::move(fresh).error());
  co_return co_await components.probe_hardware(*fresh, std::nullopt);
}

MethodTask<hardware::Diagnostics> diagnostics(const MethodCall&, Components& components) {
  co_return co_await components.diagnostics();
}

}  // namespace

// Plain functions are registered through blocking and coroutines through awaiting, so a handler
// that changes from one form to the other needs its wrapper changed too.
void add_component_methods(MethodTable& table) {
  const auto id = param::id("id");
  table.add("components", blocking(components_list))
      .add("installComponent", blocking(install_component), {.params = {id}})
      .add("removeComponent", awaiting(remove_component), {.params = {id}})
      .add("graphicsCardHelp", awaiting(graphics_card_help))
      .add("hardware", awaiting(hardware_report), {.params = {param::boolean("refresh").optional().like("false")}})
      .add("diagnostics", awaiting(diagnostics), {.within = std::chrono::seconds(30)});
}

}  // namespace zqv::runtime
