/*
 * Puts protocol messages on a line and reads them back through the JSON layer, with file bytes
 * carried as base64. A failed write ends the process, while a failed read comes back as an error
 * for the caller to handle.
 */
#include "zqv-hub/protocol/gateway_wire.hpp"

#include <cstdlib>

#include "zqv-core/base/log.hpp"
#include "zqv-core/crypto/base64.hpp"

zqv::Result<void> zqv::json::Custom<zqv::wire::Bytes>::write(const wire::Bytes& bytes, Sink& out) {
  out.string(crypto::base64_encode(bytes.data));
  return {};
}

// Fails if the value isn't a string or the text doesn't decode; ZQV_TRY hands either error on.
zqv::Result<zqv::wire::Bytes> zqv::json::Custom<zqv::wire::Bytes>::read(const Content& in) {
  ZQV_TRY(const std::string text, from_content<std::string>(in));
  ZQV_TRY(std::string data, crypto::base64_decode(text));
  return wire::Bytes{std::move(data)};
}

namespace zqv::wire {
namespace {

template <class Message>
std::string write_line(const Message& message) {
  std::string line;
  line.reserve(128);
  if (auto written = json::append_compact(message, line); !written) {
    // Texts, numbers, lists and maps only: a failure is a bug.
    log::write("[gateway] ", "a line message serializes: {}", written.error().full_text());
    std::abort();
  }
  return line;
}

}  // namespace

std::string write_to_gateway(const ToGateway& message) { return write_line(message); }
std::string write_from_gateway(const FromGateway& message) { return write_line(message); }
// read_without_values keeps the header's promise about failure texts; the other direction uses the
// plain reader.
Result<ToGateway> read_to_gateway(std::string_view line) { return json::read_without_values<ToGateway>(line); }
Result<FromGateway> read_from_gateway(std::string_view line) { return json::read<FromGateway>(line); }

}  // namespace zqv::wire
