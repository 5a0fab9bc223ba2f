/*
 * Lets one process per data folder run as the first copy and passes later starts on to it. A start
 * first tries the folder's lock: the holder listens on a socket beside it, and others connect
 * there, send their encoded start, close their sending side and wait for the answer. A try that
 * fails for a passing reason goes back to the lock, since the holder may have ended meanwhile. All
 * sockets are non-blocking, so one deadline bounds every wait.
 */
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
  // The object must live until bind, connect or unlink has used the address, because a long path
  // is valid only while the folder's descriptor is open.
  static Result<SocketAddress> of(const std::filesystem::path& folder) {
    SocketAddress address;
    address.shown_ = (folder / kInstanceSocketName).string();
    std::string usable = address.shown_;
    // The terminating NUL needs a byte too: with Linux's 108-byte sun_path, a path of 107
    // characters fits and one of 108 takes the detour.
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

// The kernel supplies these credentials, so they don't depend on anything the peer sends. Empty
// when they can't be read.
std::optional<uid_t> peer_uid(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::nullopt;
  return peer.uid;
}

// An unreadable uid compares unequal to every uid, so an unknown peer counts as another user.
bool same_user(int fd) { return peer_uid(fd) == ::geteuid(); }

// Waits until `fd` is ready for `events`; false once `deadline` has passed.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The time left is worked out anew on each round, so signals can't stretch the wait. It is cut
    // to whole milliseconds: with 0.7 ms to go, the deadline counts as passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    // An error or hang-up also makes poll return a positive count; the caller's next send or read
    // then reports it.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Non-blocking, so that waiting happens in wait_ready, under a deadline.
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
  // bind fails on a path that exists, so the old socket goes first; having none to remove is fine.
  if (::unlink(address.usable_path()) != 0 && errno != ENOENT)
    return fail(zqv::fs::os_error("remove", address.shown(), errno));
  if (::bind(fd.get(), address.get(), address.size()) != 0)
    return fail(zqv::fs::os_error("bind", address.shown(), errno));
  if (::listen(fd.get(), SOMAXCONN) != 0) return fail(zqv::fs::os_error("listen on", address.shown(), errno));
  return fd;
}

StartRefusal refusal(StartRefusal::Kind kind, std::filesystem::path path, std::string detail) {
  return StartRefusal{kind, std::move(path), std::move(detail)};
}

// Whether something other than what the guard keeps at `path` is there.
bool in_the_way(const std::filesystem::path& path, std::filesystem::file_type belongs) {
  // A status that can't be read yields the type none, or not_found for a missing path. Neither
  // counts as in the way, so the caller's own attempt reports the real error.
  std::error_code error;
  const std::filesystem::file_type found = std::filesystem::status(path, error).type();
  return found != std::filesystem::file_type::not_found && found != std::filesystem::file_type::none &&
         found != belongs;
}

// What one try to hand the start over came to: taken, worth another try
// (the copy may be starting, ending, or busy with others), or refused.
using Try = std::variant<bool, StartRefusal>;

// Sends all of `bytes`: false when the copy dropped the connection first.
Result<bool> send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  // A send may take only part of the message; the view shrinks by what went out, and the loop ends
  // once it is empty.
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed connection into EPIPE instead of a SIGPIPE that would end this
    // process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_ready(fd, POLLOUT, deadline)) return fail("it didn't read the start in time");
    } else if (errno == EPIPE || errno == ECONNRESET) {
      return false;
    } else if (errno != EINTR) {
      return fail(std::string("the start couldn't be sent: ") + zqv::fs::system_message(errno));
    }
  }
  return true;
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
      // Enough bytes to compare have come, so there is no need to wait for the connection to
      // close.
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

// Hands the start to the copy listening on the folder's socket.
Try hand_over(const std::filesystem::path& folder, const std::string& message, Clock::time_point deadline) {
  const std::filesystem::path socket = folder / kInstanceSocketName;
  // Checked before connecting, so that a plain file or folder at the path is named as the
  // obstacle.
  if (in_the_way(socket, std::filesystem::file_type::socket))
    return refusal(StartRefusal::Kind::in_the_way, socket,
                   "something other than the app's socket is at " + socket.string());
  Result<SocketAddress> address = SocketAddress::of(folder);
  if (!address) return refusal(StartRefusal::Kind::in_the_way, socket, address.error().full_text());
  Result<proc::UniqueFd> fd = unix_socket();
  if (!fd) return refusal(StartRefusal::Kind::no_answer, socket, fd.error().full_text());
  if (::connect(fd->get(), address->get(), address->size()) != 0) {
    // No socket yet, nobody listening on it, or a full queue of connections: each may pass, so the
    // caller tries again.
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return false;
    return refusal(StartRefusal::Kind::in_the_way, socket, zqv::fs::os_error("reach", socket, errno).message());
  }
  // Checked before anything is sent, so the arguments and working directory reach only a process
  // of the same user.
  if (!same_user(fd->get()))
    return refusal(StartRefusal::Kind::in_the_way, socket, "the socket " + socket.string() + " is another user's");
  Result<bool> sent = send_all(fd->get(), message, deadline);
  if (!sent) return refusal(StartRefusal::Kind::no_answer, folder, sent.error().message());
  if (!*sent) return false;
  ::shutdown(fd->get(), SHUT_WR);
  // The sending side is closed by now, which gives the reader its end of input while this side can
  // still receive the answer.
  Result<std::string> answer = read_answer(fd->get(), deadline);
  if (!answer) return refusal(StartRefusal::Kind::no_answer, folder, answer.error().message());
  // An empty or different answer means the start wasn't confirmed as taken, which leads to another
  // try.
  return *answer == kHandoverTaken;
}

}  // namespace

// Returns the lock to the first copy, HandedOver once another copy confirmed the start, or a
// refusal with its reason. Blocks for about `patience` at most while another copy holds the lock.
InstanceClaim claim_instance(const std::filesystem::path& folder, const SecondStart& start,
                             std::chrono::milliseconds patience) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made)
    return refusal(StartRefusal::Kind::unguarded, folder, zqv::fs::os_error("create", folder, made.value()).message());
  const std::filesystem::path lock_path = folder / kInstanceLockName;
  const std::string message = encode_handover(start);
  // Set once for all tries, so a slow exchange leaves less time for the next ones.
  const Clock::time_point deadline = Clock::now() + patience;
  for (;;) {
    // Three outcomes: an error, an empty optional while another process holds the lock, or the
    // lock itself.
    Result<std::optional<zqv::fs::FileLock>> lock = zqv::fs::try_lock_file(lock_path);
    if (!lock) {
      const bool blocked = in_the_way(lock_path, std::filesystem::file_type::regular);
      return refusal(blocked ? StartRefusal::Kind::in_the_way : StartRefusal::Kind::unguarded,
                     blocked ? lock_path : folder, lock.error().full_text());
    }
    if (*lock) {
      Result<proc::UniqueFd> listener = listen_beside(folder);
      // Without a socket this is still the first copy, since the lock alone decides that; the
      // error text goes along so the caller can tell that later starts can't be handed over.
      if (!listener) return FirstCopy{std::move(**lock), {}, listener.error().full_text()};
      return FirstCopy{std::move(**lock), std::move(*listener), {}};
    }
    // Checked only once the lock proves taken: a first copy may have arguments of any length, as
    // it sends them nowhere.
    if (message.size() > kHandoverLimit) {
      return refusal(StartRefusal::Kind::too_long, folder,
                     "this start's arguments are too long to hand over (" + std::to_string(message.size()) +
                         " bytes; at most " + std::to_string(kHandoverLimit) + ")");
    }
    Try tried = hand_over(folder, message, deadline);
    if (auto* refused = std::get_if<StartRefusal>(&tried)) return std::move(*refused);
    if (std::get<bool>(tried)) return HandedOver{};
    // Gives up when the pause would reach the deadline. With a patience of 250 ms and tries that
    // take no time, they come at 0, 100 and 200 ms, then the refusal.
    if (Clock::now() + kRetryDelay >= deadline)
      return refusal(StartRefusal::Kind::no_answer, folder,
                     "nothing took it on " + (folder / kInstanceSocketName).string());
    std::this_thread::sleep_for(kRetryDelay);
  }
}

// Takes one waiting connection. An empty optional means nobody is waiting; a Waiting without a
// connection carries the reason a start was refused. The listener must be non-blocking, or this
// would block instead of returning empty.
Result<std::optional<Waiting>> accept_handover(int listener) {
  for (;;) {
    proc::UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!connection) {
      // The connection went away before it was accepted, or a signal came: look at the next one.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<Waiting>();
      return fail(std::string("couldn't take a start handed over: ") + zqv::fs::system_message(errno));
    }
    const std::optional<uid_t> uid = peer_uid(connection.get());
    // An unknown uid differs from the own one as well, so it is refused too, just without a number
    // in the text.
    if (uid != ::geteuid()) {
      return std::optional<Waiting>(Waiting{{},
                                            "refused a start handed over by another user" +
                                                (uid ? " (uid " + std::to_string(*uid) + ")" : std::string())});
    }
    return std::optional<Waiting>(Waiting{std::move(connection), {}});
  }
}

// Tries once and ignores failure: a sender that misses the answer sees the connection close and
// treats its start as not taken.
void answer_taken(int connection) {
  // The answer fits the socket's buffer, which holds nothing else of ours.
  [[maybe_unused]] const ssize_t sent =
      ::send(connection, kHandoverTaken.data(), kHandoverTaken.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::string refusal_line(const StartRefusal& refusal, const std::filesystem::path& folder) {
  const std::string holder = "another copy of the app runs with the data folder " + folder.string();
  switch (refusal.kind) {
    case StartRefusal::Kind::no_answer:
      return holder + " but didn't take this start (" + refusal.detail +
             "): end that copy, or start again once it has ended";
    case StartRefusal::Kind::too_long:
      return holder + ", which is fine, but " + refusal.detail + ": start again with fewer or shorter arguments";
    case StartRefusal::Kind::in_the_way:
      return "this start can't run: " + refusal.path.string() +
             " is in the way of the guard that keeps one copy of the app per data folder (" + refusal.detail +
             "): move it away, then start again";
    case StartRefusal::Kind::unguarded:
      return "this start can't run: nothing would keep a second copy of the app off the data folder " +
             refusal.path.string() + " (" + refusal.detail + ")";
  }
  // Reached only by a kind outside the enumerators above.
  return refusal.detail;
}

// Call this while the lock is still held: after its release a new first copy may have bound its
// own socket at the same path, and this would remove it. Errors are ignored, as the next first
// copy clears a leftover socket before it binds.
void remove_instance_socket(const std::filesystem::path& folder) {
  if (Result<SocketAddress> address = SocketAddress::of(folder)) ::unlink(address->usable_path());
}

}  // namespace zqv::shell
