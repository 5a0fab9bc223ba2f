#pragma once
// One copy of the app per data folder, with a session bus or without one.
// The first start holds an exclusive lock on "instance.lock" in the folder
// for the life of its process and listens on the Unix socket
// "instance.sock" beside it; a later start finds the lock taken and hands
// its start over that socket to the copy that holds it. Each end talks only
// to a process of its own user (the peer's credentials, SO_PEERCRED). A
// socket left by a copy that crashed goes with the next first start: the
// lock died with its holder. A folder where the lock or the socket should
// be is in the way: a start that can't lock the folder runs nothing, and a
// first copy that can't make its socket keeps the lock, so that a later
// start still ends, saying what is in the way.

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
// (non-blocking) through which later starts reach it. Without the socket
// `unreachable` says why later starts can't reach this copy.
struct FirstCopy {
  zqv::fs::FileLock lock;
  proc::UniqueFd listener;
  std::string unreachable;
};
// The copy that holds the folder took the start.
struct HandedOver {};
using InstanceClaim = std::variant<FirstCopy, HandedOver, StartRefusal>;

// Takes `folder` (made when missing) for this process, or hands `start` to
// the copy that holds it. A holder that isn't listening yet, or no longer
// is, is tried again until `patience` has passed, and the lock with it.
InstanceClaim claim_instance(const std::filesystem::path& folder, const SecondStart& start,
                             std::chrono::milliseconds patience);

// A connection taken from the listener, or the reason it was refused (a
// peer of another user: its connection is closed).
struct Waiting {
  proc::UniqueFd connection;
  std::string refused;
};

// Takes one connection waiting on `listener`: none when nobody waits. An
// error when the listener can't take one now (out of descriptors).
Result<std::optional<Waiting>> accept_handover(int listener);

// Tells the later start on `connection` that its start was handled.
void answer_taken(int connection);

// The log's sentence for a start that `refusal` ended, whose data folder is `folder`.
std::string refusal_line(const StartRefusal& refusal, const std::filesystem::path& folder);

// Removes the socket of `folder`, once its copy no longer listens.
void remove_instance_socket(const std::filesystem::path& folder);

}  // namespace zqv::shell
