/*
 * Hands reading and writing to the parser and printer, and finds items by walking a path of keys
 * down from the root table.
 */
#include "zqv-core/toml/document.hpp"

#include "zqv-core/toml/detail/parser.hpp"
#include "zqv-core/toml/detail/printer.hpp"

namespace zqv::toml {

Document::Document() = default;

Result<Document> Document::parse(std::string_view text) { return detail::Parser::parse(text); }

Item* Document::get(std::initializer_list<std::string_view> path) {
  return const_cast<Item*>(std::as_const(*this).get(path));
}

const Item* Document::get(std::initializer_list<std::string_view> path) const {
  const TableLike* table = &root_;
  const Item* item = nullptr;
  for (std::string_view key : path) {
    if (!table) return nullptr;
    item = table->get(key);
    if (!item) return nullptr;
    // Null for a scalar or an array of tables, which matters only if another key follows: the last
    // step may be of any kind. An empty path gives null.
    table = item->as_table_like();
  }
  return item;
}

std::optional<std::string_view> Document::leading_text() const {
  if (!leading_) return std::nullopt;
  return std::string_view(leading_->text);
}

void Document::set_leading_text(std::string text) { leading_ = Trivia{std::move(text), false}; }

std::string Document::to_string() const { return detail::Printer::print(*this); }

}  // namespace zqv::toml
