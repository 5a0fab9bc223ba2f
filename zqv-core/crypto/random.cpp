#include "zqv-core/crypto/random.hpp"

#include <sys/random.h>

#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "zqv-core/base/log.hpp"
#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/crypto/hex.hpp"

namespace zqv::crypto {
namespace {

// The kernel's generator, used only if OpenSSL's can't be seeded.
bool kernel_random(unsigned char* out, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::getrandom(out, count, 0);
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
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  for (std::size_t done = 0; done < count;) {
    const int piece = static_cast<int>(std::min<std::size_t>(count - done, INT_MAX));
    if (RAND_bytes(p + done, piece) != 1 && !kernel_random(p + done, static_cast<std::size_t>(piece))) {
      log::line("[crypto] ", "no secure random source is available; stopping");
      std::abort();
    }
    done += static_cast<std::size_t>(piece);
  }
  return out;
}

std::string random_hex(std::size_t count) { return hex_encode(random_bytes(count)); }

std::string random_url_token(std::size_t count) { return base64url_encode(random_bytes(count)); }

}  // namespace zqv::crypto
