#include "zqv-shell/detail/instance_guard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "zqv-core/fs/os_error.hpp"
#include "zqv-shell/detail/handover.hpp"

namespace zqv::shell {
namespace {

using Clock = std::chrono::steady_clock;

// How long a later start waits before it looks at the lock and the socket again.
constexpr auto kRetryDelay = std::chrono::milliseconds(100);

// The address of a folder's socket. A path longer than an address holds is
// reached through an open descriptor of its folder, "/proc/self/fd/N/...".
class SocketAddress {
 public:
  static Result<SocketAddress> of(const std::filesystem::path& folder) {
    SocketAddress address;
    address.shown_ = (folder / kInstanceSocketName).string();
    std::string usable = address.shown_;
    if (usable.size() >= sizeof address.address_.sun_path) {
      const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return fail(zqv::fs::os_error("open", folder, errno));
      address.folder_.reset(fd);
      usable = "/proc/self/fd/" + std::to_string(fd) + "/" + kInstanceSocketName;
    }
    address.address_.sun_family = AF_UNIX;
    std::memcpy(address.address_.sun_path, usable.c_str(), usable.size() + 1);
    return address;
  }

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof address_; }
  const char* usable_path() const { return address_.sun_path; }
  // The socket's own path, for messages.
  const std::string& shown() const { return shown_; }

 private:
  sockaddr_un address_{};
  std::string shown_;
  proc::UniqueFd folder_;  // open while the address goes through it
};

std::optional<uid_t> peer_uid(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::nullopt;
  return peer.uid;
}

bool same_user(int fd) { return peer_uid(fd) == ::geteuid(); }

// Waits until `fd` is ready for `events`; false once `deadline` has passed.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

Result<proc::UniqueFd> unix_socket() {
  proc::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail(std::string("couldn't make a socket: ") + zqv::fs::system_message(errno));
  return fd;
}

// Listens on the folder's socket. The lock is this process's, so a socket
// already there was left by a copy that crashed.
Result<proc::UniqueFd> listen_beside(const std::filesystem::path& folder) {
  ZQV_TRY(SocketAddress address, SocketAddress::of(folder));
  ZQV_TRY(proc::UniqueFd fd, unix_socket());
  if (::unlink(address.usable_path()) != 0 && errno != ENOENT)
    return fail(zqv::fs::os_error("remove", address.shown(), errno));
  if (::bind(fd.get(), address.get(), address.size()) != 0)
    return fail(zqv::fs::os_error("bind", address.shown(), errno));
  if (::listen(fd.get(), SOMAXCONN) != 0) return fail(zqv::fs::os_error("listen on", address.shown(), errno));
  return fd;
}

Result<void> send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_ready(fd, POLLOUT, deadline)) return fail("it didn't read the start in time");
    } else if (errno != EINTR) {
      return fail(std::string("the start couldn't be sent: ") + zqv::fs::system_message(errno));
    }
  }
  return {};
}

// What the copy at the other end said, until it closed the connection or
// said more than its answer.
Result<std::string> read_answer(int fd, Clock::time_point deadline) {
  std::string answer;
  char buffer[64];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      answer.append(buffer, static_cast<std::size_t>(got));
      if (answer.size() >= kHandoverTaken.size()) return answer;
    } else if (got == 0) {
      return answer;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_ready(fd, POLLIN, deadline)) return fail("it didn't answer in time");
    } else if (errno != EINTR) {
      return answer;  // a reset: the copy ended meanwhile
    }
  }
}

// Hands the start to the copy listening on the folder's socket: true once
// it took it, false when nobody listens or it ended before answering (it
// may be starting or ending: worth another try).
Result<bool> hand_over(const std::filesystem::path& folder, const SecondStart& start, Clock::time_point deadline) {
  ZQV_TRY(SocketAddress address, SocketAddress::of(folder));
  ZQV_TRY(proc::UniqueFd fd, unix_socket());
  if (::connect(fd.get(), address.get(), address.size()) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return false;
    return fail(zqv::fs::os_error("reach", address.shown(), errno));
  }
  if (!same_user(fd.get())) return fail("the socket " + address.shown() + " is another user's");
  ZQV_CHECK(send_all(fd.get(), encode_handover(start), deadline));
  ::shutdown(fd.get(), SHUT_WR);
  ZQV_TRY(std::string answer, read_answer(fd.get(), deadline));
  return answer == kHandoverTaken;
}

}  // namespace

Result<InstanceClaim> claim_instance(const std::filesystem::path& folder, const SecondStart& start,
                                     std::chrono::milliseconds patience) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return fail(zqv::fs::os_error("create", folder, made.value()));
  const Clock::time_point deadline = Clock::now() + patience;
  for (;;) {
    ZQV_TRY(std::optional<zqv::fs::FileLock> lock, zqv::fs::try_lock_file(folder / kInstanceLockName));
    if (lock) {
      ZQV_TRY(proc::UniqueFd listener, listen_beside(folder));
      return InstanceClaim(FirstCopy{std::move(*lock), std::move(listener)});
    }
    Result<bool> taken = hand_over(folder, start, deadline);
    if (!taken) return InstanceClaim(NotTaken{taken.error().message()});
    if (*taken) return InstanceClaim(HandedOver{});
    if (Clock::now() + kRetryDelay >= deadline) {
      return InstanceClaim(NotTaken{"nothing took it on " + (folder / kInstanceSocketName).string()});
    }
    std::this_thread::sleep_for(kRetryDelay);
  }
}

Result<std::optional<proc::UniqueFd>> accept_handover(int listener) {
  for (;;) {
    proc::UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!connection) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<proc::UniqueFd>();
      return fail(std::string("couldn't take a start handed over: ") + zqv::fs::system_message(errno));
    }
    const std::optional<uid_t> uid = peer_uid(connection.get());
    if (uid != ::geteuid()) {
      return fail("refused a start handed over by another user" +
                  (uid ? " (uid " + std::to_string(*uid) + ")" : std::string()));
    }
    return std::optional<proc::UniqueFd>(std::move(connection));
  }
}

void answer_taken(int connection) {
  // The answer fits the socket's buffer, which holds nothing else of ours.
  [[maybe_unused]] const ssize_t sent =
      ::send(connection, kHandoverTaken.data(), kHandoverTaken.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void remove_instance_socket(const std::filesystem::path& folder) {
  if (Result<SocketAddress> address = SocketAddress::of(folder)) ::unlink(address->usable_path());
}

}  // namespace zqv::shell
