// The GGUF header reader and the tensor-table check on a file of the given
// bytes: a header or an error, never a crash; the kept texts stay within
// their limit (each byte read becomes at most three once bad bytes are
// replaced by U+FFFD).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "zqv-runtime/home/gguf_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("gguf", 0);
  if (fd < 0) std::abort();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const zqv::Result<zqv::runtime::home::GgufHeader> header = zqv::runtime::home::read_gguf_header(path);
  if (header) {
    if (header->name && header->name->size() > 3 * zqv::runtime::home::kGgufMaxTextBytes) std::abort();
    if (header->architecture && header->architecture->size() > 3 * zqv::runtime::home::kGgufMaxTextBytes) std::abort();
  }
  (void)zqv::runtime::home::check_gguf_tensor_data(path);
  return 0;
}
