#pragma once
// The one place that names Boost.Asio for our async code: everything under
// zqv::async and zqv::proc says `asio::` and means Boost.Asio.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zqv::async {
namespace asio = boost::asio;

// Every coroutine of ours runs on a type-erased io executor.
using Executor = asio::any_io_executor;

template <class T>
using Task = asio::awaitable<T>;

}  // namespace zqv::async
