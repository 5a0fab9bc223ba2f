#include "zqv-core/crypto/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "zqv-core/base/log.hpp"
#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/crypto/hex.hpp"

namespace zqv::crypto {
namespace {

// The kernel's generator, which OpenSSL's own is seeded from. Drawn from
// straight, so that a process which needs nothing else of OpenSSL (the
// window's, at start) never sets OpenSSL up: its configuration, providers and
// generators cost the window process 3.5 MiB of memory.
bool kernel_random(unsigned char* out, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::getrandom(out, count, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (!kernel_random(reinterpret_cast<unsigned char*>(out.data()), count)) {
    log::line("[crypto] ", "no secure random source is available; stopping");
    std::abort();
  }
  return out;
}

std::string random_hex(std::size_t count) { return hex_encode(random_bytes(count)); }

std::string random_url_token(std::size_t count) { return base64url_encode(random_bytes(count)); }

}  // namespace zqv::crypto
