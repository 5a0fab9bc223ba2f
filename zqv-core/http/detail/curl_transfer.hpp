#pragma once
// One curl transfer as its loop keeps it: the easy handle set up from a
// TransferPlan, the callbacks that turn curl's output into the Exchange's
// head and body, and the reading of curl's failures. Only the loop's thread
// touches a Transfer.

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "zqv-core/base/result.hpp"
#include "zqv-core/http/detail/curl_engine.hpp"

namespace zqv::http::detail {

using TransferClock = std::chrono::steady_clock;

class CurlLoop;

struct Transfer {
  std::shared_ptr<Exchange> exchange;
  TransferPlan plan;
  CURL* easy = nullptr;
  curl_slist* header_lines = nullptr;
  curl_slist* connect_to = nullptr;
  std::string pinned_url;  // the address curl is given, when it isn't the plan's
  std::array<char, CURL_ERROR_SIZE> error_text{};

  int status = 0;
  Headers headers;
  bool head_sent = false;

  TransferClock::time_point last_activity = TransferClock::now();
  curl_off_t seen_up = 0;
  curl_off_t seen_down = 0;
  bool paused = false;
  bool resting = false;  // paused by its reader until a time of its own
  bool reader_gone = false;

  // The first body bytes reach the reader before curl reads on: curl goes on
  // reading for as long as bytes keep arriving, and a peer that sends its
  // events one by one would otherwise hold the first back behind dozens
  // more. A second piece in the turn of the loop that brought the first
  // pauses the transfer once; the loop resumes it after the reader's turn.
  const std::uint64_t* loop_turn = nullptr;  // the loop's count of its turns
  std::optional<std::uint64_t> first_piece_turn;
  bool yielded = false;
  bool wants_resume = false;  // paused to let the reader go first

  CurlLoop* loop = nullptr;  // the loop that runs it, which opens its sockets
  int addresses_tried = 0;
  int addresses_refused = 0;
  std::optional<Error> refusal;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  // Hands the response head to the reader.
  void send_head();
  // Hands a failure to the reader: in place of the head, or as the body's end.
  void deliver_failure(Error error);
};

// Sets the transfer's easy handle up (a new one, or one reset after an
// earlier transfer); a failure, or no handle, means the transfer cannot
// start.
Result<void> prepare(Transfer& transfer);

// A TCP socket on `io` for the transfer to connect to `address`, or
// CURL_SOCKET_BAD when the plan's address check refuses the address (the
// refusal is kept for the transfer's failure) or the system refuses a socket.
curl_socket_t open_socket(Transfer& transfer, const curl_sockaddr& address, boost::asio::io_context& io);

// The error for a transfer that curl ended with `rc`.
Error describe_failure(const Transfer& transfer, CURLcode rc);

}  // namespace zqv::http::detail
