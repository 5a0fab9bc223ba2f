#pragma once
// One copy of the app per data folder, with a session bus or without one.
// The first start holds an exclusive lock on "instance.lock" in the folder
// for the life of its process and listens on the Unix socket
// "instance.sock" beside it; a later start finds the lock taken and hands
// its start over that socket to the copy that holds it. Each end talks only
// to a process of its own user (the peer's credentials, SO_PEERCRED). A
// socket left by a copy that crashed goes with the next first start: the
// lock died with its holder.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "zqv-core/base/result.hpp"
#include "zqv-core/fs/lock.hpp"
#include "zqv-core/proc/unique_fd.hpp"
#include "zqv-shell/app.hpp"

namespace zqv::shell {

inline constexpr const char* kInstanceLockName = "instance.lock";
inline constexpr const char* kInstanceSocketName = "instance.sock";

// This process holds the folder: its lock, and the listening socket
// (non-blocking) through which later starts reach it.
struct FirstCopy {
  zqv::fs::FileLock lock;
  proc::UniqueFd listener;
};
// The copy that holds the folder took the start.
struct HandedOver {};
// A copy holds the folder but didn't take the start; `reason` says how it failed.
struct NotTaken {
  std::string reason;
};
using InstanceClaim = std::variant<FirstCopy, HandedOver, NotTaken>;

// Takes `folder` (made when missing) for this process, or hands `start` to
// the copy that holds it. A holder that isn't listening yet, or no longer
// is, is tried again until `patience` has passed, and the lock with it.
// An error when the folder can't be guarded at all.
Result<InstanceClaim> claim_instance(const std::filesystem::path& folder, const SecondStart& start,
                                     std::chrono::milliseconds patience);

// Takes one connection waiting on `listener`: none when nobody waits. A
// peer of another user is refused with an error (its connection closed).
Result<std::optional<proc::UniqueFd>> accept_handover(int listener);

// Tells the later start on `connection` that its start was handled.
void answer_taken(int connection);

// Removes the socket of `folder`, once its copy no longer listens.
void remove_instance_socket(const std::filesystem::path& folder);

}  // namespace zqv::shell
