// sendMessage calls one after another on one reused libcurl handle: the most
// replies per second that any bot sending one message at a time can get
// from the fake Bot API. Prints the rate.
//
//     telegram_round_trips <origin> <token> <count>

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <origin> <token> <count>\n", argv[0]);
    return 2;
  }
  const std::string url = std::string(argv[1]) + "/bot" + argv[2] + "/sendMessage";
  const int count = std::atoi(argv[3]);
  const std::string body = R"({"chat_id":100000,"link_preview_options":{"is_disabled":true},"parse_mode":"HTML",)"
                           R"("text":"update 0: the quick brown fox &amp; friends"})";

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);

  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    long status = 0;
    if (curl_easy_perform(easy) != CURLE_OK || curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        status != 200) {
      std::fprintf(stderr, "request %d failed (status %ld)\n", i, status);
      return 1;
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.0f\n", count / took.count());
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return 0;
}
