#include "zqv-runtime/addons/registry.hpp"

#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/state_file.hpp"
#include "zqv-core/problem/problem.hpp"

namespace zqv::runtime::addons {
namespace {

constexpr const char* kFileName = "registry.json";

// An older member name read as the current one; an object holding both
// spellings fails as if the member were given twice.
Result<void> adopt_old_name(json::Value& object, const char* old_name, const char* name) {
  if (!object.is_object()) return {};
  const auto old_member = object.find(old_name);
  if (old_member == object.end()) return {};
  if (object.contains(name)) return fail(std::string("duplicate field `") + name + "`");
  json::Value value = std::move(*old_member);
  object.erase(old_name);
  object[name] = std::move(value);
  return {};
}

bool later_schema(const json::Value& doc) {
  if (!doc.is_object()) return false;
  const auto schema = doc.find("schema");
  if (schema == doc.end()) return false;
  if (schema->is_number_unsigned()) return schema->get<std::uint64_t>() > Registry::kSchema;
  return schema->is_number_integer() && schema->get<std::int64_t>() > std::int64_t{Registry::kSchema};
}

}  // namespace

Result<Registry> read_registry(std::string_view text) {
  ZQV_TRY(json::Value doc, json::parse(text));
  // Checked before anything else, so that a later version's file is refused
  // even when the rest of it wouldn't read here.
  if (later_schema(doc))
    return fail(
        Problem("addonNeedsNewerApp").with_detail("the record of what was got is a later version's").into_error());
  ZQV_CHECK(adopt_old_name(doc, "packs", "items"));
  if (doc.is_object() && doc.contains("items") && doc["items"].is_object())
    for (auto& [id, got] : doc["items"].items()) ZQV_CHECK(adopt_old_name(got, "approved", "pack"));
  return json::from_value<Registry>(doc);
}

Result<Registry> Registry::load(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kFileName;
  ZQV_TRY(const std::optional<std::string> bytes, fs::read_file_if_exists(file));
  if (!bytes) return Registry{};
  Result<Registry> read = read_registry(*bytes);
  if (read || read.error().find_problem() != nullptr) return read;
  fs::StateFileOptions options;
  options.naming = {".damaged", /*keep_earlier=*/true};
  options.log_prefix = "[addons] ";
  fs::SetAside outcome = fs::set_aside_unusable(file, read.error().full_text(), options);
  // A file that couldn't be moved away must not be replaced by the next save.
  if (outcome.move_error) return fail(*outcome.move_error);
  return Registry{};
}

Result<void> Registry::save(const std::filesystem::path& folder) {
  schema = kSchema;
  ZQV_TRY(std::string text, json::write_indented(*this));
  text += '\n';
  fs::WriteOptions options;
  options.temp = fs::TempName::append_tmp;
  options.create_folders = true;
  return fs::write_atomic(folder / kFileName, text, options);
}

}  // namespace zqv::runtime::addons
