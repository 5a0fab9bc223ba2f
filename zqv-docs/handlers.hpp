#pragma once
// The four document tools: arguments read, the file resolved and opened with
// the reader of its kind, and the answer built.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-docs/model.hpp"
#include "zqv-docs/source.hpp"
#include "zqv-mcp/frame.hpp"

namespace zqv::docs {

struct ToolReply {
  std::vector<mcp::ContentPart> content;
  bool is_error = false;
};

// A refusal text ("Unknown tool: x") or the tool's reply. Runs the handler
// in place, without the fault guard (see call_tool_guarded).
std::variant<std::string, ToolReply> call_tool(std::string_view name, const json::Value& arguments);

// How long one call's reader may take before it is killed: short of the
// agent's own wait for a call of this server (60 s), so that the agent gets
// the fault sentence rather than no answer.
inline constexpr std::chrono::milliseconds kCallTimeLimit{50'000};

// call_tool in a forked child: a reader that faults, or takes longer than
// `time_limit`, ends only this call, with the fault sentence.
std::variant<std::string, ToolReply> call_tool_guarded(std::string_view name, const json::Value& arguments,
                                                       std::chrono::milliseconds time_limit);

inline constexpr std::string_view kFaultSentence =
    "Reading this file failed: it may be damaged or use something this reader doesn't handle.";

// The set-up that forked children inherit, done once in the parent.
void prepare_for_children();

// How a child's reply crosses the pipe.
std::string encode_reply(const ToolReply& reply);
std::optional<ToolReply> decode_reply(std::string_view bytes);

// The reader table: the file opened by the reader of its kind.
Result<DocContent> open_document(const SourceFile& file);

// The units read_document pages through, and their word.
struct OpenedUnits {
  std::unique_ptr<PageSource> source;
  std::string unit;
};
Result<OpenedUnits> open_units(const SourceFile& file);

// read_document on a resolved file: the start from the arguments, then the
// units from `open` and the page. The opened units are left in `keep` when
// it is given.
ToolReply read_document_in(const SourceFile& file, const json::Value& arguments,
                           const std::function<Result<OpenedUnits>()>& open, std::optional<OpenedUnits>* keep);

ToolReply tool_read_document(const json::Value& arguments);
Result<SourceFile> source_of(const json::Value& arguments);
ToolReply tool_document_info(const json::Value& arguments);
ToolReply tool_read_sheet(const json::Value& arguments);
ToolReply tool_render_pdf_page(const json::Value& arguments);

}  // namespace zqv::docs
