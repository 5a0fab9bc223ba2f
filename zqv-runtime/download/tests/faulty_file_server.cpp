/*
 * Answers requests with the asked-for slice of the content, or with the misbehaviour that the plan
 * picks. The Range header is recorded first, then the plan is asked, then come the faults that
 * need no slice, and last the slice is cut and altered. A dropped answer is streamed through a
 * pipe that a separate coroutine fails after the first bytes.
 */
#include "zqv-runtime/download/tests/faulty_file_server.hpp"

#include <algorithm>
#include <cstdio>

#include "zqv-core/http/body_stream.hpp"

namespace zqv::runtime::download::testing {
namespace {

namespace asio = boost::asio;

// "bytes=first-last" -> [first, last + 1); none for anything else.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(const std::string& value, std::uint64_t size) {
  unsigned long long first = 0, last = 0;
  if (std::sscanf(value.c_str(), "bytes=%llu-%llu", &first, &last) != 2 || last < first || first >= size)
    return std::nullopt;
  // The header's last byte is inclusive, the end returned is exclusive and cut to the size:
  // "bytes=4000-4999" of 4500 bytes gives [4000, 4500).
  return std::pair<std::uint64_t, std::uint64_t>(first, std::min<std::uint64_t>(last + 1, size));
}

asio::awaitable<void> send_then_drop(http::PipeWriter writer, std::string bytes) {
  if (!bytes.empty()) {
    const bool sent = co_await writer.write(std::move(bytes));
    if (!sent) co_return;
  }
  writer.fail(Error("dropped on purpose"));
}

}  // namespace

asio::awaitable<http::ServerResponse> FaultyFileServer::answer(http::ServerRequest request) {
  const std::string range(request.headers.find("Range").value_or(""));
  int earlier = 0;
  {
    // Counting comes before adding, so the first request for a range sees 0. One lock spans both,
    // so two requests for the same range at once get different counts.
    std::lock_guard lock(mutex_);
    earlier = static_cast<int>(std::count(ranges_.begin(), ranges_.end(), range));
    ranges_.push_back(range);
  }
  const Fault fault = plan_ ? plan_(range, earlier) : Fault{};
  using Kind = Fault::Kind;

  if (fault.kind == Kind::status) co_return http::ServerResponse::text(fault.status, "no");
  if (fault.kind == Kind::hold) {
    // Released at the test's end, when this server object may be gone:
    // answer without touching it.
    if (auto release = release_) co_await release->wait();
    co_return http::ServerResponse::text(503, "released");
  }
  const auto span = parse_range(range, content_.size());
  if (fault.kind == Kind::ignore_range || !span)
    co_return http::ServerResponse::text(200, content_, "application/octet-stream");

  std::string slice = content_.substr(span->first, span->second - span->first);
  // parse_range gives no empty span, so there is a byte to remove.
  if (fault.kind == Kind::short_body) slice.pop_back();
  if (fault.kind == Kind::extra_bytes) slice += "extra";
  // Flipping one bit changes each byte for certain and keeps the length: 'a' (0x61) becomes 'A'
  // (0x41).
  if (fault.kind == Kind::altered_head)
    for (std::size_t i = 0; i < std::min<std::size_t>(fault.bytes, slice.size()); ++i)
      slice[i] = static_cast<char>(slice[i] ^ 0x20);
  if (fault.kind == Kind::drop_after || fault.kind == Kind::altered_drop) {
    auto executor = co_await asio::this_coro::executor;
    http::Pipe pipe = http::make_pipe(executor);
    std::string head = slice.substr(0, fault.bytes);
    if (fault.kind == Kind::altered_drop)
      for (char& c : head) c = static_cast<char>(c ^ 0x20);
    // Spawned instead of awaited, so the 206 can be returned with the reader while the bytes are
    // still being written.
    auto producer = send_then_drop(std::move(pipe.writer), std::move(head));
    asio::co_spawn(executor, std::move(producer), asio::detached);
    co_return http::ServerResponse::streamed(206, std::move(pipe.reader), "application/octet-stream");
  }
  co_return http::ServerResponse::text(206, std::move(slice), "application/octet-stream");
}

}  // namespace zqv::runtime::download::testing
