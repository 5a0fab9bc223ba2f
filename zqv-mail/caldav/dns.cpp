/*
 * Turns SRV and TXT look-ups into blocking calls over c-ares. Both look-ups go through ask, which
 * opens a channel of its own, sends one query and pumps the sockets until the callback has filled
 * an Answer; the raw bytes then go to the c-ares parser for that record type. Only the server list
 * and the timeout outlive a call.
 */
#include "zqv-mail/caldav/dns.hpp"

#include <ares.h>
#include <arpa/nameser.h>
#include <sys/select.h>

#include <fmt/format.h>

#include <mutex>

namespace zqv::mail::caldav {
namespace {

struct Answer {
  bool done = false;
  int status = ARES_SUCCESS;
  std::string bytes;
};

// Runs inside ares_query or ares_process, on the thread that called ask. The buffer belongs to
// c-ares and lasts only for the callback, so the bytes are copied. Failures set done as well,
// which is what ends the loop in ask.
void on_answer(void* arg, int status, int, unsigned char* buffer, int length) {
  auto* answer = static_cast<Answer*>(arg);
  answer->done = true;
  answer->status = status;
  if (status == ARES_SUCCESS && buffer && length > 0)
    answer->bytes.assign(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

class AresResolver final : public Resolver {
 public:
  AresResolver(std::vector<std::string> servers, std::chrono::milliseconds timeout)
      : servers_(std::move(servers)), timeout_(timeout) {
    // The flag is shared by all instances, so the library is initialised once per process however
    // many resolvers are made.
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
  }

  Result<std::vector<SrvRecord>> srv(std::string_view name) override {
    ZQV_TRY(auto answer, ask(name, ns_t_srv));
    std::vector<SrvRecord> out;
    if (answer.empty()) return out;
    ares_srv_reply* replies = nullptr;
    const int rc = ares_parse_srv_reply(reinterpret_cast<const unsigned char*>(answer.data()),
                                        static_cast<int>(answer.size()), &replies);
    if (rc != ARES_SUCCESS) return fail(fmt::format("a malformed SRV answer: {}", ares_strerror(rc)));
    for (auto* r = replies; r; r = r->next) out.push_back({r->priority, r->weight, r->port, r->host});
    ares_free_data(replies);
    return out;
  }

  Result<std::vector<std::string>> txt(std::string_view name) override {
    ZQV_TRY(auto answer, ask(name, ns_t_txt));
    std::vector<std::string> out;
    if (answer.empty()) return out;
    ares_txt_ext* replies = nullptr;
    const int rc = ares_parse_txt_reply_ext(reinterpret_cast<const unsigned char*>(answer.data()),
                                            static_cast<int>(answer.size()), &replies);
    if (rc != ARES_SUCCESS) return fail(fmt::format("a malformed TXT answer: {}", ares_strerror(rc)));
    // One TXT record may arrive as several strings, since a single string holds at most 255 bytes.
    // record_start marks the first of each record; the later pieces are glued to it, so "path=/a"
    // followed by "b/" reads as "path=/ab/".
    for (auto* r = replies; r; r = r->next) {
      std::string piece(reinterpret_cast<const char*>(r->txt), r->length);
      if (r->record_start || out.empty()) out.push_back(std::move(piece));
      else out.back() += piece;
    }
    ares_free_data(replies);
    return out;
  }

 private:
  // The raw answer; empty when the name has no such records.
  Result<std::string> ask(std::string_view name, int type) {
    ares_channel channel = nullptr;
    ares_options options{};
    options.timeout = static_cast<int>(timeout_.count());
    options.tries = 2;
    if (ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS)
      return fail("couldn't start the DNS resolver");
    struct Closer {
      ares_channel c;
      ~Closer() { ares_destroy(c); }
    } closer{channel};
    if (!servers_.empty()) {
      std::string csv;
      for (const auto& s : servers_) csv += (csv.empty() ? "" : ",") + s;
      if (ares_set_servers_ports_csv(channel, csv.c_str()) != ARES_SUCCESS) return fail("bad DNS server list");
    }
    Answer answer;
    const std::string query(name);
    // The callback can run before ares_query returns, for instance for a name that can't be
    // encoded, so the loop tests done before it waits.
    ares_query(channel, query.c_str(), ns_c_in, type, &on_answer, &answer);
    while (!answer.done) {
      fd_set readers, writers;
      FD_ZERO(&readers);
      FD_ZERO(&writers);
      const int nfds = ares_fds(channel, &readers, &writers);
      if (nfds == 0) break;
      timeval tv{};
      // select sleeps no longer than until the next query timeout is due; ares_process then
      // handles retries and timeouts even when no socket became ready.
      timeval* wait = ares_timeout(channel, nullptr, &tv);
      select(nfds, &readers, &writers, nullptr, wait);
      ares_process(channel, &readers, &writers);
    }
    if (!answer.done) return fail("the DNS query ended without an answer");
    // An unknown name and a name without this record type both become an empty string, which srv
    // and txt turn into an empty list.
    if (answer.status == ARES_ENOTFOUND || answer.status == ARES_ENODATA) return std::string();
    if (answer.status != ARES_SUCCESS) return fail(ares_strerror(answer.status));
    return std::move(answer.bytes);
  }

  std::vector<std::string> servers_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<Resolver> make_resolver(std::vector<std::string> servers, std::chrono::milliseconds timeout) {
  return std::make_unique<AresResolver>(std::move(servers), timeout);
}

}  // namespace zqv::mail::caldav
