#pragma once
// The parent's end of a child's standard stream, non-blocking, driven by asio.

#include <boost/asio/posix/stream_descriptor.hpp>

#include "zqv-core/async/asio.hpp"

namespace zqv::proc {

namespace asio = boost::asio;

using Pipe = asio::posix::stream_descriptor;

}  // namespace zqv::proc
