#include "zqv-core/secrets/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace zqv::secrets {
namespace {

// Entries are addressed by service and account alone, so an entry made by
// another Secret Service client under the same two attributes is found too.
const SecretSchema* schema() {
  static const SecretSchema instance = [] {
    SecretSchema s{};
    s.name = "ai.marrowby.quorlin.Credential";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &instance;
}

// Attribute values travel as D-Bus strings: UTF-8 without NUL.
Result<void> check_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos ||
      !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr))
    return fail("the credential entry name isn't valid text");
  return ok();
}

// The label shown in keyring managers, on one line: the line breaks and
// other control characters of a name ("\nmodel-key:...") are left out at its
// start and become one space inside it.
std::string label_for(const std::string& name) {
  std::string label = "Quorlin: ";
  const std::size_t start = label.size();
  bool gap = false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      gap = label.size() > start;
      continue;
    }
    if (gap) label += ' ';
    gap = false;
    label += c;
  }
  return label;
}

Failure store_failure(GError* error) {
  std::string message = fmt::format("the credential store failed: {}", error->message);
  g_error_free(error);
  return fail(std::move(message));
}

// Runs `work` on a thread of its own and waits at most `timeout` for it. On
// timeout the work's GCancellable is cancelled and the thread is left to end
// by itself; it owns everything it touches.
template <class T>
Result<T> call_with_time_limit(std::chrono::milliseconds timeout, std::function<Result<T>(GCancellable*)> work) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<T>> result;
    GCancellable* cancellable = g_cancellable_new();
    ~Shared() { g_object_unref(cancellable); }
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, work = std::move(work)] {
      Result<T> result = work(shared->cancellable);
      std::lock_guard lock(shared->mutex);
      shared->result.emplace(std::move(result));
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return fail(fmt::format("credential store unavailable: no thread to call it on ({})", e.what()));
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, timeout, [&] { return shared->result.has_value(); })) {
    g_cancellable_cancel(shared->cancellable);
    return fail(fmt::format("credential store unavailable: no answer within {} ms", timeout.count()));
  }
  return std::move(*shared->result);
}

}  // namespace

Result<std::optional<std::string>> LibsecretStore::get(std::string_view name) {
  ZQV_CHECK(check_name(name));
  using Found = std::optional<std::string>;
  return call_with_time_limit<Found>(
      options_.timeout,
      [service = options_.service, account = std::string(name)](GCancellable* cancel) -> Result<Found> {
        // A plain lookup reads a keyring that stays locked (its unlock prompt
        // failed or was dismissed) as "no entry"; searching first and then
        // fetching the secret tells the two apart.
        GError* error = nullptr;
        GList* found = secret_password_search_sync(schema(), SECRET_SEARCH_UNLOCK, cancel, &error, "service",
                                                   service.c_str(), "account", account.c_str(), nullptr);
        if (error) return store_failure(error);
        if (!found) return Found();
        SecretValue* value = secret_retrievable_retrieve_secret_sync(SECRET_RETRIEVABLE(found->data), cancel, &error);
        g_list_free_full(found, g_object_unref);
        if (error) return store_failure(error);
        if (!value) return fail("the credential store failed: the entry is locked");
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        Found text(std::string(bytes, length));
        secret_value_unref(value);
        return text;
      });
}

Result<void> LibsecretStore::set(std::string_view name, std::string_view secret) {
  ZQV_CHECK(check_name(name));
  return call_with_time_limit<void>(
      options_.timeout,
      [service = options_.service, account = std::string(name),
       text = std::string(secret)](GCancellable* cancel) -> Result<void> {
        // libsecret copies the text into memory that is never swapped out.
        SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
        GError* error = nullptr;
        gboolean stored = secret_password_store_binary_sync(
            schema(), SECRET_COLLECTION_DEFAULT, label_for(account).c_str(), value, cancel, &error, "service",
            service.c_str(), "account", account.c_str(), nullptr);
        secret_value_unref(value);
        if (error) return store_failure(error);
        if (!stored) return fail("the credential store failed: the entry wasn't stored");
        return ok();
      });
}

Result<void> LibsecretStore::remove(std::string_view name) {
  ZQV_CHECK(check_name(name));
  return call_with_time_limit<void>(
      options_.timeout,
      [service = options_.service, account = std::string(name)](GCancellable* cancel) -> Result<void> {
        GError* error = nullptr;
        // FALSE without an error means there was nothing to delete.
        secret_password_clear_sync(schema(), cancel, &error, "service", service.c_str(), "account", account.c_str(),
                                   nullptr);
        if (error) return store_failure(error);
        return ok();
      });
}

}  // namespace zqv::secrets
