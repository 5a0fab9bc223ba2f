#pragma once
// Every CalDAV exchange runs under one time limit; running out of it gives
// the text "the calendar server took too long".

#include <chrono>
#include <string>
#include <variant>

#include "zqv-core/async/select.hpp"
#include "zqv-mail/caldav/client.hpp"
#include "zqv-mail/caldav/texts.hpp"

namespace zqv::mail::caldav {

inline constexpr std::chrono::seconds kExchangeLimit{30};

// A failed exchange: the client's error in its debug form, or the time-out text.
struct Failure {
  std::string text;
};

template <class T>
async::Task<std::variant<T, Failure>> caldav_in_time(async::Task<Outcome<T>> exchange,
                                                     std::chrono::steady_clock::duration limit = kExchangeLimit) {
  auto done = co_await async::with_timeout(std::move(exchange), limit);
  if (!done) co_return Failure{std::string(kCalendarTimeoutText)};
  if (auto* error = std::get_if<Error>(&*done)) co_return Failure{error->debug()};
  co_return std::move(std::get<T>(*done));
}

}  // namespace zqv::mail::caldav
