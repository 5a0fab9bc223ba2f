// sendMessage calls one after another through zqv::http::Client, awaited on
// a Runtime's service thread: what our HTTP client costs over a bare libcurl
// handle. Prints the rate.
//
//     telegram_client_round_trips <origin> <token> <count>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/http/client.hpp"

namespace {

using namespace zqv;

// The client is held by reference and must outlive the coroutine, which main ensures by waiting
// for it; the address is kept by value.
boost::asio::awaitable<int> send_all(http::Client& client, std::string url, int count) {
  const std::string body = R"({"chat_id":100000,"link_preview_options":{"is_disabled":true},"parse_mode":"HTML",)"
                           R"("text":"update 0: the quick brown fox &amp; friends"})";
  for (int i = 0; i < count; ++i) {
    // A new request each time, since fetch is handed the old one by move.
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers.add("Content-Type", "application/json");
    request.body = body;
    // The next request isn't built until this reply is in, so there is never more than one under
    // way.
    auto reply = co_await client.fetch(std::move(request));
    if (!reply || reply->status != 200) {
      std::fprintf(stderr, "request %d failed\n", i);
      co_return 1;
    }
  }
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <origin> <token> <count>\n", argv[0]);
    return 2;
  }
  const std::string url = std::string(argv[1]) + "/bot" + argv[2] + "/sendMessage";
  const int count = std::atoi(argv[3]);
  async::Runtime runtime;
  auto client = http::Client::create();
  if (!client) return 1;
  const auto start = std::chrono::steady_clock::now();
  // Blocks the main thread until the coroutine is done. Opening the connection falls within the
  // measured time.
  if (async::wait_on(runtime.executor(), send_all(*client, url, count)) != 0) return 1;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  // Standard output gets nothing but the rate: 1000 calls in 0.5 s print 2000. Errors go to
  // standard error.
  std::printf("%.0f\n", count / took.count());
  return 0;
}
