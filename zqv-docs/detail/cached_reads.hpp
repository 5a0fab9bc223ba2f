#pragma once
// The documents role's calls with its document cache: read_document reading
// on through a document answers from the units a guarded child made before,
// and forks a reader only for units not yet made (or for a changed file).
// Every other call goes through the guard as it is.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zqv-core/json/value.hpp"
#include "zqv-docs/detail/document_cache.hpp"
#include "zqv-docs/handlers.hpp"

namespace zqv::docs {

// What one role keeps: enough for a few whole documents.
inline constexpr std::size_t kCacheBudget = std::size_t{64} << 20;

// Whether the file, as stamped, may still be rewritten without its stamp
// showing it at `now_ns`: its last change lies within one step of its file
// system's clock (two seconds for times without fractions of a second, a
// tenth of a second for the others). Until then a cached read of it is
// checked against its content too.
bool racy_at(const FileStamp& stamp, std::int64_t now_ns);

std::variant<std::string, ToolReply> call_tool_cached(std::string_view name, const json::Value& arguments,
                                                      DocumentCache& cache, std::chrono::milliseconds time_limit);

// The child's read_document: the reply and what it read for the cache,
// framed for the pipe. `made_before` is how many units the cache already
// holds of this file, which sets how far to read ahead.
std::string read_document_for_cache(const json::Value& arguments, std::size_t made_before);
// A second reader's read_document work beside that child: units from
// `from` on, `wanted` of them at most, for the cache alone (encode_units;
// empty when the file can't be read).
std::string read_further_for_cache(const json::Value& arguments, std::size_t from, std::size_t wanted);
// Where that second reader starts, for a PDF (whose pages are made one at a
// time): past the units the first reads ahead. None for any other kind,
// read whole by one reader, and for a start the first reader will refuse.
std::optional<std::size_t> second_reader_start(const json::Value& arguments, const std::filesystem::path& path,
                                               std::size_t made_before);
// The two halves of that answer; none when it is malformed.
std::optional<std::pair<ToolReply, std::optional<CachedUnits>>> split_cached_answer(std::string_view bytes);

}  // namespace zqv::docs
