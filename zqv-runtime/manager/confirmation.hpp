#pragma once
// The questions the runtime asks the person before a change that needs it:
// one record per question, holding what the question shows. Whoever asks
// words them by type (the desktop's dialogs, apps/desktop/confirm_texts.cpp,
// word every alternative), so a question added, renamed or given another
// field here doesn't build until it is worded there.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zqv::runtime {

// Sending anything to a model server at an address not used before.
struct ConfirmEndpoint {
  std::string origin;
  friend bool operator==(const ConfirmEndpoint&, const ConfirmEndpoint&) = default;
};

// Deleting a model's or a component's files from this computer.
struct ConfirmDelete {
  std::string name;  // as the person knows it
  friend bool operator==(const ConfirmDelete&, const ConfirmDelete&) = default;
};

// Moving where models are read from and downloaded to.
struct ConfirmModelsDir {
  std::string path;
  bool read_only = false;  // the folder serves the models it holds; downloads can't go there
  friend bool operator==(const ConfirmModelsDir&, const ConfirmModelsDir&) = default;
};

// Letting an MCP server run (or be reached) from this computer.
struct ConfirmMcpServer {
  std::string name;
  std::string runs;  // its command line, or its address
  friend bool operator==(const ConfirmMcpServer&, const ConfirmMcpServer&) = default;
};

// Deleting a skill the person added.
struct ConfirmDeleteSkill {
  std::string name;
  friend bool operator==(const ConfirmDeleteSkill&, const ConfirmDeleteSkill&) = default;
};

// Where a sandboxed tool may connect: a host name, or this computer on a port.
struct ThisComputer {
  std::uint16_t port = 0;
  friend bool operator==(const ThisComputer&, const ThisComputer&) = default;
};
using Place = std::variant<std::string, ThisComputer>;

struct AddOnDownload {
  std::string what;
  std::string from;
  std::uint64_t size = 0;  // bytes
  friend bool operator==(const AddOnDownload&, const AddOnDownload&) = default;
};

// Adding, using or updating an add-on: what it is, whom it reaches, what it
// brings. Every member has its default, so a question names only what it shows.
struct ConfirmAddOnItem {
  std::string name = {};
  std::string publisher = {};
  std::optional<std::string> host = {};           // the publisher's server it sends requests to
  std::optional<std::vector<Place>> places = {};  // a sandboxed tool's reach; empty: nowhere
  std::optional<AddOnDownload> download = {};
  bool update = false;
  bool skills = false;
  friend bool operator==(const ConfirmAddOnItem&, const ConfirmAddOnItem&) = default;
};

using Confirmation = std::variant<ConfirmEndpoint, ConfirmDelete, ConfirmModelsDir, ConfirmMcpServer,
                                  ConfirmDeleteSkill, ConfirmAddOnItem>;

enum class ConfirmAnswer { yes, no, unavailable };
// Waits for the person's answer: called on the blocking pool only.
using Confirmer = std::function<ConfirmAnswer(const Confirmation&)>;

}  // namespace zqv::runtime
