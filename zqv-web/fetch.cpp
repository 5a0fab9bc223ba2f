/*
 * Fetches one address for the model and turns the reply into page text, a saved document or an
 * error sentence. fetch_page tidies the address, tries the cache for later parts, then calls
 * fetch_direct, which follows redirects and checks each hop. read_fetched picks a reader by the
 * kind of the body, and an HTML page that needs its scripts goes on to fetch_with_renderer. A
 * PageReading is formatted and cached by fetch_page, while a ToolOutput from any step is the final
 * answer.
 */
#include "zqv-web/detail/fetch.hpp"

#include <chrono>

#include "zqv-core/json/value.hpp"
#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/numbers.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-core/url/address.hpp"
#include "zqv-web/detail/ascii.hpp"
#include "zqv-web/detail/body_text.hpp"
#include "zqv-web/detail/content_kind.hpp"
#include "zqv-web/detail/documents.hpp"
#include "zqv-web/detail/extract.hpp"
#include "zqv-web/detail/html_reader.hpp"
#include "zqv-web/detail/page_kind.hpp"
#include "zqv-web/detail/search_answer.hpp"
#include "zqv-web/detail/tidy.hpp"
#include "zqv-web/detail/web_http.hpp"

namespace zqv::web {
namespace {

constexpr std::string_view kNotAnAddress =
    "That isn't a web address. Give the whole address, as in https://example.com/page.";

// The encodings offered here are ones the client has to undo, since the readers expect a plain
// body.
const std::vector<std::pair<std::string, std::string>>& request_headers() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Accept", "text/markdown, text/html;q=0.9, application/xhtml+xml;q=0.8, */*;q=0.5"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate"},
  };
  return headers;
}

bool is_3xx(int status) { return status >= 300 && status <= 399; }

bool from_test_origin(const FetchContext& context, const std::string& address) {
  // The slash closes the port: without it an origin ending in ":80" would also match an address on
  // ":8080".
  return context.test_origin && address.starts_with(*context.test_origin + "/");
}

// The static check of one hop; the client checks the addresses it connects
// to, and pins a proxied hop to an address it checked.
std::optional<std::string> refusal_of(const FetchContext& context, const url::Url& address) {
  // The test origin comes first because it is exempt from the scheme check that follows.
  if (from_test_origin(context, url::serialize(address))) return std::nullopt;
  if (auto refused = guard_check_scheme(address, context.allow_loopback)) return refused->display();
  return std::nullopt;
}

std::string pretty_json_or_same(std::string text, std::string_view content_type) {
  // A search, not a comparison, so types such as "application/ld+json" count too. Text that
  // doesn't parse, for instance because the cap cut it off, is given back as it came.
  if (ascii_lower(content_type).find("json") == std::string::npos) return text;
  Result<json::Value> value = json::parse(text);
  if (!value) return text;
  return json::to_indented(*value);
}

// The reader on a page it can't cope with (memory runs out on a monstrous
// page) fails that page, not the role.
std::optional<ExtractedPage> guarded_extract(std::string_view html, std::string_view address) {
  try {
    return extract_page(html, address);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

PageReading reading_of(std::string text, std::optional<std::string> title, std::string source,
                       std::optional<std::string> note) {
  return PageReading{std::move(text), std::move(title), std::move(source), std::move(note)};
}

std::variant<PageReading, ToolOutput> read_html(const FetchContext& context, const Fetched& fetched, bool browser) {
  const std::string html = decode_body_text(fetched.body, fetched.content_type);
  const std::string address = url::serialize(fetched.final_url);
  std::optional<ExtractedPage> read = guarded_extract(html, address);
  if (!read) return ToolOutput{"Couldn't read " + address + ": the page defeated the reader.", true};
  ExtractedPage extracted = std::move(*read);
  // The renderer is judged by what the reader got out of the page as well as by its HTML and
  // status, so extraction has to come first.
  const RenderNeed need = needs_renderer(html, fetched.status, text::char_count(extracted.text));
  const HtmlPage page{fetched.final_url, fetched.status, fetched.truncated, html, extracted.text};
  HtmlOutcome outcome = read_html_page(page, need, browser);
  if (auto* stop = std::get_if<HtmlStop>(&outcome)) return ToolOutput{std::move(stop->message), true};
  if (auto* own = std::get_if<HtmlOwnData>(&outcome))
    return reading_of(tidy_markdown(own->text), extracted.title, "the page's own data",
                      "This page builds its text with scripts; this is the text its HTML carries.");
  if (auto* plain = std::get_if<HtmlExtracted>(&outcome))
    return reading_of(std::move(extracted.text), extracted.title, "the page", std::move(plain->note));
  if (auto* whole = std::get_if<HtmlWholePage>(&outcome))
    return reading_of(std::move(whole->text), extracted.title, "the page", std::move(whole->note));
  // HtmlRender is what remains here. A new kind of outcome needs its own branch above, or std::get
  // throws.
  return fetch_with_renderer(context, fetched, extracted.text, std::get<HtmlRender>(outcome).browser_check);
}

// The answer for a page that needs the renderer when none can open it; `why`
// says what is missing.
ToolOutput renderer_unavailable(std::string_view address, bool browser_check, std::string_view why) {
  return {
      std::string(address) + " " +
          (browser_check ? "asks the visitor's browser to run a check" : "shows nothing without running its scripts,") +
          " and this computer can't open pages that way (" + std::string(why) +
          "). Look for another source for this, or tell the person the page can't be read.",
      true};
}

}  // namespace

// Gives either the last reply or a failure text without a full stop, which fetch_page puts after
// "Couldn't open ...:". A reply with an error status is still a Fetched; its status travels with
// it.
std::variant<Fetched, std::string> fetch_direct(const FetchContext& context, const url::Url& requested) {
  url::Url current = requested;
  for (int hop = 0;; ++hop) {
    // Runs before every request, so a redirect to a refused address ends the fetch before anything
    // is sent there.
    if (std::optional<std::string> refused = refusal_of(context, current)) return *refused;
    const std::string path(url::path_of(current));
    std::optional<std::string> location;
    Result<WebHttp::Page> got = context.http->get(
        url::serialize(current), request_headers(), [&](const WebHttp::Head& head) -> std::optional<std::size_t> {
          // Cleared on each call, so that a location from an earlier head can't outlive it if the
          // client calls this again.
          location.reset();
          if (is_3xx(head.status) && head.location) {
            const std::string clean = clean_header_value(*head.location);
            // An empty Location header still counts as a redirect, but one that only cleaning made
            // empty doesn't: that reply's body is read like a page's. So is a 3xx reply without
            // the header.
            if (!clean.empty() || head.location->empty()) {
              location = clean;
              return std::nullopt;  // the next hop; this body goes unread
            }
          }
          const std::string type = ascii_lower(clean_header_value(head.content_type));
          // No body has arrived yet, so the kind is judged by type and path alone, just to choose
          // the cap. read_fetched asks again with the body in hand.
          return document_kind_for(type, {}, path) ? kDocumentBodyCap : kPageBodyCap;
        });
    if (!got) return got.error().message();
    if (location) {
      // The limit counts redirects followed, not requests: with a limit of 3, four requests may go
      // out, and a redirect in the fourth reply fails.
      if (hop == kRedirectLimit) return std::string("too many redirects");
      // Resolved against the hop that sent it, not the first address, so a relative location works
      // after a change of host.
      Result<url::Url> next = url::resolve(current, *location);
      if (!next) return std::string("redirect address");
      current = std::move(*next);
      continue;
    }
    Fetched fetched;
    fetched.final_url = std::move(current);
    fetched.status = static_cast<std::uint16_t>(got->head.status);
    fetched.content_type = clean_header_value(got->head.content_type);
    fetched.body = std::move(got->body);
    fetched.truncated = got->truncated;
    return fetched;
  }
}

std::variant<PageReading, ToolOutput> read_fetched(const FetchContext& context, const Fetched& fetched, bool browser) {
  // Documents are asked about first and with the body, so a recognised one is saved whatever its
  // content type would have chosen below.
  if (std::optional<std::string> kind =
          document_kind_for(fetched.content_type, fetched.body, url::path_of(fetched.final_url)))
    return save_downloaded_document(context.workspace, {fetched.final_url, fetched.body, fetched.truncated}, *kind);
  if (is_markdown_type(fetched.content_type))
    return reading_of(tidy_markdown(decode_body_text(fetched.body, fetched.content_type)), std::nullopt,
                      "the site's own Markdown", std::nullopt);
  if (is_html_type(fetched.content_type)) return read_html(context, fetched, browser);
  // These files skip tidy_markdown, which would drop repeated lines and blanks that may matter in
  // data.
  if (is_data_text_type(fetched.content_type))
    return reading_of(pretty_json_or_same(decode_body_text(fetched.body, fetched.content_type), fetched.content_type),
                      std::nullopt, "the file", std::nullopt);
  // The size is that of the body taken, which for a reply cut at the cap is less than the whole
  // file.
  return ToolOutput{url::serialize(fetched.final_url) + " is a file of another kind (" + fetched.content_type + ", " +
                        format_size(fetched.body.size()) + "), not a page or a document the tool can read.",
                    true};
}

// Opens the address where the direct fetch ended and reads the page again after its scripts.
// `text_before` is what the reader got without them, kept to tell whether rendering helped. The
// checks run from where the window ended up to how much text there is, and the first that fails
// gives the answer.
std::variant<PageReading, ToolOutput> fetch_with_renderer(const FetchContext& context, const Fetched& fetched,
                                                          std::string_view text_before, bool browser_check) {
  const std::string address = url::serialize(fetched.final_url);
  const auto failed = [](std::string text) { return ToolOutput{std::move(text), true}; };
  if (!context.opener) return renderer_unavailable(address, browser_check, "no program to open pages with");
  RenderResult opened = context.opener->open(address, std::chrono::seconds(25));
  if (auto* error = std::get_if<RenderError>(&opened)) {
    // A renderer that can't be used at all gets the same answer as having none; other errors
    // concern this page and are told as such.
    if (error->kind == RenderError::Kind::unavailable) return renderer_unavailable(address, browser_check, error->text);
    return failed("Couldn't open " + address + " with its scripts: " + error->text + ".");
  }
  RenderedPage& page = std::get<RenderedPage>(opened);
  // Stands in when the context has no lookup: it finds no addresses for any host.
  const Lookup no_lookup = [](const std::string&, std::uint16_t) { return std::optional<std::vector<IpAddress>>(); };
  // Scripts may have moved the window since the first check, so the final address is checked again
  // before its HTML is read.
  const bool test_page = from_test_origin(context, page.final_url);
  if (!test_page)
    if (auto refused =
            guard_check_url(page.final_url, context.allow_loopback, context.lookup ? context.lookup : no_lookup))
      return failed("The page sent the window somewhere it won't go: " + refused->display() + ".");
  Result<url::Url> final_url = url::parse_address(page.final_url);
  std::optional<ExtractedPage> read = guarded_extract(page.html, page.final_url);
  if (!read) return failed("Couldn't read " + address + ": the page defeated the reader.");
  ExtractedPage extracted = std::move(*read);
  const std::uint64_t chars = text::char_count(extracted.text);
  // If the final address doesn't parse, this check is skipped and the page is still read.
  if (final_url && looks_like_login_wall(*final_url, extracted.text, chars))
    return failed(site_name(*final_url) +
                  " asks for a login, so there is nothing to read. Don't try the same address again; look for another "
                  "source.");
  // Limited to short texts, so that a long article isn't thrown away for containing what looks
  // like a wall.
  if (chars <= 299 && needs_renderer(page.html, 200, chars).wall)
    return failed(site_name(fetched.final_url) +
                  " asks to prove the visitor is a person, even to a browser, so there is nothing to read. Don't try "
                  "the same address again; look for another source.");
  // Both must hold. With 150 characters before, 150 after fails, but 180 after is a gain and is
  // returned, short as it is.
  if (chars < 200 && chars <= text::char_count(text_before))
    return failed(address +
                  " still shows almost nothing after its scripts ran. Look for another source for this, or tell the "
                  "person the page can't be read.");
  std::optional<std::string> title = extracted.title;
  // The title found in the HTML goes first; the window's own fills in when there is none.
  if (!title && !page.title.empty()) title = page.title;
  std::optional<std::string> note;
  if (!page.blocked.empty()) note = "The page asked to go somewhere on this computer's network; that was refused.";
  return reading_of(std::move(extracted.text), std::move(title), "the page, after its scripts ran", std::move(note));
}

ToolOutput fetch_page(const FetchContext& context, std::string_view url, std::uint64_t offset, bool browser) {
  const std::string_view trimmed = text::trim(url);
  if (trimmed.empty()) return {std::string(kNotAnAddress), true};
  // A text never has more characters than bytes, so the cheap byte test spares most addresses the
  // count. One with many non-ASCII letters may pass the limit in bytes and still be accepted.
  if (trimmed.size() > kAddressLimit && text::char_count(trimmed) > kAddressLimit)
    return {"Couldn't open " + text::one_line_clipped(trimmed, kShownAddressStart) +
                "…: the address is too long (over " + text::group_thousands(kAddressLimit) + " characters).",
            true};
  // A scheme is taken as given only at the start: "a.com/?n=https://x" is
  // still a bare host and path.
  std::size_t scheme_end = 0;
  while (scheme_end < trimmed.size() &&
         (std::isalnum(static_cast<unsigned char>(trimmed[scheme_end])) || trimmed[scheme_end] == '+' ||
          trimmed[scheme_end] == '-' || trimmed[scheme_end] == '.'))
    ++scheme_end;
  const bool has_scheme = scheme_end > 0 && std::isalpha(static_cast<unsigned char>(trimmed[0])) &&
                          trimmed.substr(scheme_end).starts_with("://");
  Result<url::Url> requested =
      url::parse_address(has_scheme ? std::string(trimmed) : "https://" + std::string(trimmed));
  if (!requested) return {std::string(kNotAnAddress), true};
  // The serialized form is the cache key, so spellings that serialize alike share one entry.
  const std::string requested_text = url::serialize(*requested);

  // Offset 0 always fetches afresh. A later part comes from the cache if it can, so that it
  // continues the text already shown; otherwise the page is fetched again and cut at the offset.
  if (offset != 0)
    if (std::optional<std::string> cached = context.cache->answer(requested_text, offset, today_text()))
      return {std::move(*cached), false};

  std::variant<Fetched, std::string> got = fetch_direct(context, *requested);
  if (auto* failure = std::get_if<std::string>(&got))
    return {"Couldn't open " + requested_text + ": " + *failure + ".", true};
  const Fetched& fetched = std::get<Fetched>(got);
  std::variant<PageReading, ToolOutput> read = read_fetched(context, fetched, browser);
  // Saved documents and failures end here, so neither enters the cache.
  if (auto* answer = std::get_if<ToolOutput>(&read)) return std::move(*answer);
  const PageReading& reading = std::get<PageReading>(read);
  const std::string fetched_text = url::serialize(fetched.final_url);
  std::string answer = format_fetch_result(fetched_text, reading, offset, today_text());
  // The whole reading is stored, not the part shown, under the address asked for and along with
  // the one that answered, so the next offset needs no request.
  context.cache->store(requested_text, fetched_text, reading);
  return {std::move(answer), false};
}

}  // namespace zqv::web
