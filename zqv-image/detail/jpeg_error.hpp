#pragma once
// libjpeg reports errors through a callback that must not return: it jumps
// back to the setjmp of the function that runs the codec.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace zqv::image::detail {

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] inline void jpeg_fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

}  // namespace zqv::image::detail
