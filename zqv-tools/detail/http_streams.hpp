#pragma once
// The streams of a tool's HTTP exchanges and the loop a run waits in: the
// request body goes into the transfer's upload as the tool writes it, the
// response body is fetched one piece at a time as the tool reads it, so
// neither is ever held whole.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "zqv-core/http/client.hpp"
#include "zqv-core/http/upload.hpp"
#include "zqv-tools/component/io.hpp"

namespace zqv::tools {

// The tool's request body, written into the transfer's upload.
class RequestBodyOutput final : public component::OutputStream {
 public:
  explicit RequestBodyOutput(std::shared_ptr<http::UploadStream> upload) : upload_(std::move(upload)) {}
  std::variant<std::uint64_t, component::StreamError> check_write() override;
  std::optional<component::StreamError> write(std::string_view bytes) override;
  std::optional<component::StreamError> flush() override { return std::nullopt; }
  bool ready() override;

 private:
  std::shared_ptr<http::UploadStream> upload_;
};

// A response body: the next piece is fetched only once the last one has
// been read, so the transfer's own bounded buffer is all that is held.
// `between` bounds each wait for a piece (the request's between-bytes
// timeout).
class ResponseBody : public std::enable_shared_from_this<ResponseBody> {
 public:
  ResponseBody(boost::asio::io_context& io, http::ResponseStream stream,
               std::optional<std::chrono::nanoseconds> between)
      : io_(io), stream_(std::move(stream)), between_(between) {}

  bool ready();
  std::variant<std::string, component::StreamError> read(std::uint64_t max);

 private:
  void fetch();

  boost::asio::io_context& io_;
  http::ResponseStream stream_;
  std::optional<std::chrono::nanoseconds> between_;
  std::string piece_;
  std::size_t offset_ = 0;
  bool fetching_ = false;
  bool ended_ = false;
  std::optional<std::string> failure_;
};

class ResponseBodyInput final : public component::InputStream {
 public:
  explicit ResponseBodyInput(std::shared_ptr<ResponseBody> body) : body_(std::move(body)) {}
  std::variant<std::string, component::StreamError> read(std::uint64_t max) override { return body_->read(max); }
  bool ready() override { return body_->ready(); }

 private:
  std::shared_ptr<ResponseBody> body_;
};

// The event loop a run with network waits in: the transfers' completions
// arrive here.
class LoopDriver final : public component::IoDriver {
 public:
  explicit LoopDriver(boost::asio::io_context& io) : io_(io) {}
  Result<void> wait(const std::function<bool()>& done, std::optional<component::IoClock::time_point> deadline) override;

 private:
  boost::asio::io_context& io_;
};

}  // namespace zqv::tools
