/*
 * Keeps the paths of saved files in memory for a test to inspect, without touching the disk;
 * setting failing beforehand makes save return an error and record nothing.
 */
#pragma once
// A test inbox: remembers the paths it was asked to save, reads nothing.

#include <string>
#include <vector>

#include "zqv-hub/protocol/turn_input.hpp"

namespace zqv::hub {

class MemoryInbox final : public Inbox {
 public:
  bool failing = false;
  std::vector<std::string> saved;
  Result<std::string> save(std::string_view channel, std::string_view month, std::string_view name,
                           std::string_view) override {
    if (failing) return fail("disk full");
    // Only the channel goes through channel_folder; month and name enter the path unchanged.
    saved.push_back("inbox/" + channel_folder(channel) + "/" + std::string(month) + "/" + std::string(name));
    return saved.back();
  }
  Result<std::string> read_workspace_file(std::string_view, std::size_t) override { return fail("no"); }
  Result<std::string> read_media_file(std::string_view, std::size_t) override { return fail("no"); }
};

}  // namespace zqv::hub
