#pragma once
// The built-in data files, embedded in the executable at build time from
// zqv-records/data/ (see zqv-records/CMakeLists.txt).

#include <string_view>

namespace zqv::runtime::embedded {

extern const std::string_view catalog_json;     // "data/catalog.json"
extern const std::string_view components_json;  // "data/components.json"
extern const std::string_view addons_json;      // "data/addons.json"

}  // namespace zqv::runtime::embedded
