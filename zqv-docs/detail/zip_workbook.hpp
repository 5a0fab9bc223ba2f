#pragma once
// The open step of the workbooks that live in a zip package (.xlsx, .xlsm,
// .xlsb): the package opened, then the book's own workbook part read.

#include <filesystem>
#include <memory>
#include <utility>

#include "zqv-core/base/result.hpp"
#include "zqv-docs/detail/sheet_model.hpp"
#include "zqv-docs/detail/zip.hpp"

namespace zqv::docs {

// `Book` is built from the opened package and has `Result<void> read_workbook()`.
template <class Book>
Result<std::unique_ptr<Workbook>> open_zip_workbook(const std::filesystem::path& path) {
  Result<ZipPackage> zip = ZipPackage::open(path);
  if (!zip) return fail(std::move(zip).error());
  auto book = std::make_unique<Book>(std::move(*zip));
  if (Result<void> read = book->read_workbook(); !read) return fail(std::move(read).error());
  return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace zqv::docs
