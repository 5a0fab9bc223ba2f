/*
 * Parses model catalog text, and keeps one parsed copy of the embedded document for the whole
 * process.
 */
#include "zqv-records/catalog/model_catalog.hpp"

#include "zqv-records/catalog/builtin.hpp"
#include "zqv-records/data/embedded.hpp"

namespace zqv::runtime::catalog {

Result<Catalog> read_model_catalog(std::string_view text) { return json::read<Catalog>(text); }

const Catalog& builtin_model_catalog() {
  static const Catalog catalog = [] {
    Result<Catalog> read = read_model_catalog(embedded::catalog_json);
    // Does not return, so the value below is taken only from a successful read.
    if (!read) stop_on_builtin_defect("data/catalog.json is valid", read.error().message());
    return std::move(read).value();
  }();
  return catalog;
}

}  // namespace zqv::runtime::catalog
