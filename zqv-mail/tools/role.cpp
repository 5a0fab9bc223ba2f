/*
 * Starts the mail tool server and bridges its synchronous hooks to the coroutine tool calls.
 * run_mail_role opens the service, the cache and the HTTP client in turn, joins them in MailTools
 * and serves until serve_stdio returns. While it serves, MailHooks blocks on each call until its
 * reply is ready.
 */
#include "zqv-mail/tools/role.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-mail/oauth_providers.hpp"
#include "zqv-mail/tools/detail/catalogue.hpp"
#include "zqv-mail/tools/detail/tool_calls.hpp"
#include "zqv-mcp/profiles.hpp"
#include "zqv-mcp/serve.hpp"

namespace zqv::mail {
namespace {

// The tool calls run one at a time on the request thread, each to its end on
// the role's own event loop; the keyring is read on one blocking thread.
class MailHooks final : public mcp::ToolHooks {
 public:
  explicit MailHooks(MailTools& tools) : tools_(tools) {}

  mcp::CallOutcome list() override { return mail_tool_catalogue(); }

  mcp::CallOutcome call(const mcp::ToolCall& call, mcp::Asker& asker) override {
    ToolReply reply = async::block_on(io_, call_mail_tool(tools_, call.name, call.arguments, call.meta, asker));
    return reply.into_result();
  }

  // The qualifier is needed: inside the class the member hides the free function of the same name.
  std::string not_open_text() override { return mail::not_open_text(tools_); }

 private:
  MailTools& tools_;
  boost::asio::io_context io_;
};

}  // namespace

// The hooks keep a reference, so `tools` must outlive them.
std::unique_ptr<mcp::ToolHooks> mail_tool_hooks(MailTools& tools) { return std::make_unique<MailHooks>(tools); }

// Returns 1 when the folder, the cache or the HTTP client fails, otherwise what serve_stdio
// returned.
int run_mail_role(const Result<std::filesystem::path>& app_dir, std::shared_ptr<SecretStore> secrets) {
  if (!app_dir) {
    log::line("[mail] ", "no app folder: " + app_dir.error().message());
    return 1;
  }
  const std::filesystem::path mail_dir = *app_dir / "mail";
  MailService service(mail_dir, std::move(secrets), oauth_providers_load(mail_dir));
  auto store = service.open_store();
  if (!store) {
    log::line("[mail] ", "the mail cache can't be opened: " + store.error().full_text());
    return 1;
  }
  auto client = http::Client::create();
  if (!client) {
    log::line("[mail] ", "stopped: " + client.error().full_text());
    return 1;
  }
  // Declared before `tools`, whose credentials context is given it, so it is destroyed after them.
  boost::asio::thread_pool pool(1);
  std::vector<std::string> addresses;
  for (const Record& account : service.accounts()) addresses.push_back(text::to_lower(account.address));
  MailTools tools{service, *store, std::move(addresses),
                  CredentialContext{service, std::make_shared<http::Client>(std::move(*client)), pool}};
  auto hooks = mail_tool_hooks(tools);
  const int code = mcp::serve_stdio(mcp::profiles::mail(), *hooks);
  // Waits for work still on the blocking thread before the objects above are destroyed.
  pool.join();
  return code;
}

}  // namespace zqv::mail
