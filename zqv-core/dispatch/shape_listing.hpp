#pragma once
// The types of the boundary listing: a described type as a JSON type
// expression ("string", {"list": {"record": "ModelRow"}}), and every record
// and tagged enum those expressions name, with their fields as the codec
// reads and writes them. The page's typed contract is generated from these.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-core/json/text_kind.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::dispatch {

// A text kind as the listing shows it: {"kind": "id", "maxBytes": 1024, "nul": false}.
json::Value text_listing(json::TextKind kind);

class ShapeListing {
 public:
  // The type expression of `shape`; the records it names are added to the
  // listing's records. Fails for a record without a name, and for two
  // different records of one name.
  Result<json::Value> type(const json::Shape& shape);

  // {"Name": {"fields": [...]} or {"tag": "kind", "variants": [...]}, ...}.
  // A variant whose fields are a record listed in its own right names it
  // ("record"), so that the page's contract can say the variant is that record.
  json::Value records() const;

 private:
  Result<json::Value> fields(const json::detail::RecordTable& table);
  Result<void> add_record(const json::detail::RecordTable& table);
  Result<void> add_tagged(const json::detail::TaggedTable& table);
  // Whether `name` is new; fails when another table already has it.
  Result<bool> claim(const std::string& name, const void* table);

  // A tagged enum's variant and the table of its fields.
  struct VariantBody {
    std::string tagged;
    std::size_t index = 0;
    const json::detail::RecordTable* body = nullptr;
  };

  json::Value records_ = json::Value::object();
  std::map<std::string, const void*, std::less<>> owners_;
  std::vector<VariantBody> variant_bodies_;
};

}  // namespace zqv::dispatch
