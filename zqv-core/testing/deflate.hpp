#pragma once
// Test support: data compressed with zlib in memory (link the test with
// zlib).

#include <zlib.h>

#include <string>
#include <string_view>

namespace zqv::test {

// `window_bits` as deflateInit2 takes it: 15 for a zlib stream, -15 for raw
// deflate, 31 for gzip.
inline std::string deflated(std::string_view data, int window_bits) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // The bound covers the zlib wrapper; a gzip one is at most 12 bytes more.
  std::string out(deflateBound(&stream, data.size()) + 12, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace zqv::test
