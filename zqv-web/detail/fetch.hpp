#pragma once
// The fetch tool: the address completed and parsed, a later part of a page
// answered from the page cache, else one GET whose redirects are followed by
// hand with the address guard on every hop, the body read under a cap, and a
// reader chosen by the kind of content. Pages built by scripts go to the
// page renderer when the settings allow it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zqv-core/url/url.hpp"
#include "zqv-web/detail/fetch_answer.hpp"
#include "zqv-web/detail/page_opener.hpp"
#include "zqv-web/detail/tool_args.hpp"
#include "zqv-web/guard.hpp"

namespace zqv::web {

class WebHttp;

inline constexpr std::size_t kPageBodyCap = 5u << 20;
inline constexpr std::size_t kDocumentBodyCap = 20u << 20;
inline constexpr int kRedirectLimit = 8;
// The longest address (in characters) the tool opens, a length sites too
// refuse; an answer about a longer one repeats only its start.
inline constexpr std::size_t kAddressLimit = 8192;
inline constexpr std::size_t kShownAddressStart = 100;

// What the fetch tool shares between calls.
struct FetchContext {
  std::shared_ptr<WebHttp> http;
  std::filesystem::path workspace;  // documents go to its "downloads"
  std::shared_ptr<PageOpener> opener;
  std::shared_ptr<PageCache> cache;
  bool allow_loopback = false;
  // The loopback test origin ("http://127.0.0.1:PORT"), which passes the guard.
  std::optional<std::string> test_origin;
  Lookup lookup;  // name lookup for the guard's check of where a rendered page ended
};

// One response as the pipeline keeps it.
struct Fetched {
  url::Url final_url;
  std::uint16_t status = 0;
  std::string content_type;  // as received; empty when absent or not printable ASCII
  std::string body;
  bool truncated = false;
};

ToolOutput fetch_page(const FetchContext& context, std::string_view url, std::uint64_t offset, bool browser);

// The GET with its redirects: the response, or the failure text.
std::variant<Fetched, std::string> fetch_direct(const FetchContext& context, const url::Url& requested);

// The content kind's reader: a reading to write and cache, or a finished answer.
std::variant<PageReading, ToolOutput> read_fetched(const FetchContext& context, const Fetched& fetched, bool browser);

// The page opened again in the renderer, its text read from what the
// scripts made.
std::variant<PageReading, ToolOutput> fetch_with_renderer(const FetchContext& context, const Fetched& fetched,
                                                          std::string_view text_before, bool browser_check);

}  // namespace zqv::web
