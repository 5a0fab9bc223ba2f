#pragma once
// The plain enums of the runtime settings, written as bare JSON strings.
// A text that is not one of an enum's names fails the read.

#include "zqv-core/json/record.hpp"

namespace zqv::runtime {

// Precision of the local server's KV cache.
enum class KvPrecision { q8_0, f16 };
inline json::Names<KvPrecision> describe(json::Tag<KvPrecision>) { return {"q8_0", "f16"}; }

// How a remote model is reached: a known model service, or a server at an
// address the user gave.
enum class RemoteKind { service, server };
inline json::Names<RemoteKind> describe(json::Tag<RemoteKind>) { return {"service", "server"}; }

enum class Purpose { chat, image };
inline json::Names<Purpose> describe(json::Tag<Purpose>) { return {"chat", "image"}; }

enum class WebProvider { automatic, tavily };
inline json::Names<WebProvider> describe(json::Tag<WebProvider>) { return {"auto", "tavily"}; }

// Approval mode of the agent's tool calls.
enum class ToolApproval { allow, ask };
inline json::Names<ToolApproval> describe(json::Tag<ToolApproval>) { return {"allow", "ask"}; }

// Whether the agent's commands may use the network without asking. Same
// names as ToolApproval, but a type of its own.
enum class CommandNetwork { allow, ask };
inline json::Names<CommandNetwork> describe(json::Tag<CommandNetwork>) { return {"allow", "ask"}; }

// Whether the agent's commands ask for approval; `never` also lets through
// what the sandbox would block.
enum class CommandApproval { ask, never };
inline json::Names<CommandApproval> describe(json::Tag<CommandApproval>) { return {"ask", "never"}; }

}  // namespace zqv::runtime
