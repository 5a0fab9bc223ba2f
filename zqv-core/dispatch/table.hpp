#pragma once
// The table of one surface of the page's boundary (the desktop's commands,
// the methods behind `runtime_call`, `mail_call`, `schedule_call` and
// `gateway_call`): entry name -> typed handler, how it runs, and what it
// takes and answers. A surface serves its table with its own context; the
// build lists every table (the boundary listing), so what the page may
// call, and with what, is read from the tables themselves.
//
// A handler takes the call and the parts of the surface's context it works
// on, by type, and answers its record; what it answers is what its entry
// declares, so the two can't disagree:
//
//   Result<void> rename_model(const MethodCall& call, ModelSettings& settings);  // null
//   async::Task<Result<SlotsInfo>> assess(const MethodCall& call, ModelSettings& settings, LocalServer& local);
//   table.add("renameModel", blocking(rename_model),
//             {.params = {param::id("id"), param::name("name").optional()}});
//   table.add("assess", awaiting(assess), {.params = {param::object<RuntimeSettings>("runtime", "{}")}});
//
// Parameters and replies name types with a record description
// (`describe(json::Tag<T>)`), so the listing, and the page's contract made
// from it, has each one's fields; a table can't name a shape nothing
// describes. The table writes the answer (`Writes`); a handler never writes
// JSON of its own. The few that answer otherwise (raw bytes, whatever the
// method they pass the call to answers, nothing ever) answer a `Reply` and
// name that form in their entry (`.reply = returns_bytes`).
//
// A part is the context itself, or what the surface's
// `part(context, std::type_identity<Part>())` gives (found by argument-
// dependent lookup). A handler may also take the call alone, holding what it
// works on itself (the desktop's commands, each set up where its state
// lives, and declared apart from it: `Declared`). An exception that escapes
// a handler answers "internal" with the exception's text.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/dispatch/params.hpp"
#include "zqv-core/dispatch/reply.hpp"
#include "zqv-core/problem/problem.hpp"

namespace zqv::dispatch {

// How an entry runs.
enum class Mode {
  at_once,   // inside the call, where it arrives (the desktop's commands: the main thread)
  blocking,  // on the blocking pool: files, dialogs, waiting for the person
  awaiting,  // a task on the service thread, which hands its blocking parts to the pool
};

// What a success of an entry answers: JSON null, a value of a described
// type, raw bytes, whatever the method it passes the call to answers, or
// nothing ever (it fails, or the app ends). A handler's answer type says
// which of the first two (`Returns::of<T>()`); one that answers a `Reply`
// names one of the last three in its entry.
class Returns {
 public:
  enum class Form { unnamed, null, value, bytes, by_method, never };

  constexpr Returns() = default;

  // What a handler that answers a T answers: a T, JSON null for void.
  template <class T>
  static constexpr Returns of() {
    Returns r;
    if constexpr (std::is_void_v<T>) {
      r.form_ = Form::null;
    } else {
      r.form_ = Form::value;
      r.type_ = type_ref<T>();
    }
    return r;
  }
  static constexpr Returns of(Form form) {
    Returns r;
    r.form_ = form;
    return r;
  }

  Form form() const { return form_; }
  // The described type of a value.
  const TypeRef& type() const { return type_; }

  bool operator==(const Returns& other) const { return form_ == other.form_ && type_.shape == other.type_.shape; }

 private:
  Form form_ = Form::unnamed;
  TypeRef type_ = {};
};

// The forms a handler that answers a `Reply` names in its entry.
inline constexpr Returns returns_bytes = Returns::of(Returns::Form::bytes);
inline constexpr Returns returns_by_method = Returns::of(Returns::Form::by_method);
inline constexpr Returns returns_never = Returns::of(Returns::Form::never);

// What an entry takes and answers, and who may call it: the listing shows it.
struct About {
  std::vector<Param> params = {};
  // What a success answers: set by the handler's answer type, named here
  // only by an entry whose handler answers a `Reply` (`returns_bytes`,
  // `returns_by_method`, `returns_never`).
  Returns reply = {};
  // Set: a described choice; a call refused without a Problem is refused
  // with one of its names, as a bare JSON text (`type_ref<DropRefusal>()`).
  TypeRef refusal = {};
  // Set: the page can't reach the entry, for this reason (it serves the app itself).
  std::string_view app_only = {};
  // Set: the page doesn't call the entry, which stays for this reason.
  std::string_view kept = {};
  // How long the entry may take before it answers.
  std::chrono::seconds within{10};
  // Set: the entry also reads its parameters whole as one record
  // (`Params::whole`), and one that doesn't read is refused with this text
  // before the reader's reason.
  std::string_view whole_unreadable = {};
};

// An entry declared apart from its handler: a desktop command, declared
// beside the code that enters its handler where its state lives.
struct Declaration {
  std::string_view name;
  Mode runs;
  About about;
};

// A declaration with the type its handler answers, which `Table::add`
// holds the handler to (one that answers another doesn't compile):
//
//   const Declared<UpdateStatus> kUpdateState{"update_state", Mode::at_once};
//   const Declared<void> kUpdateCancel{"update_cancel", Mode::at_once};  // null
//   const Declared<Answer> kTakeDropped{"take_dropped_file", Mode::blocking, {.reply = returns_bytes}};
//
// A group's list of declarations (for the listing) holds their `Declaration`s.
template <class T>
struct Declared : Declaration {
  Declared(std::string_view name, Mode runs, About about = {}) : Declaration{name, runs, std::move(about)} {
    if constexpr (!std::is_same_v<T, Answer>)
      if (this->about.reply.form() == Returns::Form::unnamed) this->about.reply = Returns::of<T>();
  }
};

// One call: its parameters, and the pool for blocking work.
class Call {
 public:
  // `params`, `declared` and the pool outlive the call. A surface whose
  // entries all run at once (already on the pool) has no pool to give.
  Call(const json::Value& params, std::span<const Param> declared, boost::asio::thread_pool* pool)
      : params(params, declared), pool_(pool) {}
  // A call of the entry `about` describes (which outlives the call).
  Call(const json::Value& params, const About& about, boost::asio::thread_pool* pool)
      : params(params, about.params, about.whole_unreadable), pool_(pool) {}

  const Params params;

  // Runs `work` on the blocking pool (see `async::run_blocking`).
  template <class F>
  auto blocking(F work) const {
    return async::run_blocking(pool(), std::move(work));
  }
  boost::asio::thread_pool& pool() const {
    if (!pool_) {
      std::fputs("a call without a pool asked for blocking work\n", stderr);
      std::abort();
    }
    return *pool_;
  }

 private:
  boost::asio::thread_pool* pool_;
};

// How a handler is entered: at_once(f), blocking(f) or awaiting(f).
template <Mode M, class F>
struct Way {
  F handler;
};
template <class F>
Way<Mode::at_once, F> at_once(F handler) {
  return {std::move(handler)};
}
template <class F>
Way<Mode::blocking, F> blocking(F handler) {
  return {std::move(handler)};
}
template <class F>
Way<Mode::awaiting, F> awaiting(F handler) {
  return {std::move(handler)};
}

namespace detail {

template <class Part, class Context>
Part& part_of(Context& context) {
  if constexpr (std::is_same_v<std::remove_const_t<Part>, Context>) return context;
  else return part(context, std::type_identity<Part>());
}

template <class Context, class CallT, class R, class... Parts>
auto bound_parts(R (*handler)(const CallT&, Parts&...)) {
  return [handler](Context& context, const CallT& call) -> R { return handler(call, part_of<Parts>(context)...); };
}

// The handler as a function of the context and the call.
template <class Context, class CallT, class F>
auto bound(F handler) {
  if constexpr (std::is_invocable_v<F&, Context&, const CallT&>) {
    return handler;
  } else if constexpr (std::is_invocable_v<F&, const CallT&>) {
    return [handler](Context&, const CallT& call) { return handler(call); };
  } else {
    return bound_parts<Context, CallT>(handler);
  }
}

// What a handler's result holds: the T of a `Result<T>` (at once, on the
// pool) or of a `Task<Result<T>>` (awaiting).
template <class R>
struct AnswerOf {
  static constexpr bool known = false;
};
template <class T>
struct AnswerOf<Result<T>> {
  static constexpr bool known = true;
  static constexpr bool task = false;
  using type = T;
};
template <class T>
struct AnswerOf<async::Task<Result<T>>> {
  static constexpr bool known = true;
  static constexpr bool task = true;
  using type = T;
};

template <class Context, class CallT, class F>
using HandlerResult = std::invoke_result_t<decltype(bound<Context, CallT>(std::declval<F>()))&, Context&, const CallT&>;

[[noreturn]] void refuse_entry(std::string_view name, const char* why);

inline Reply escaped(const std::exception& e) { return fail(Problem("internal").with_detail(e.what()).into_error()); }

// The coroutines take the handler as a parameter, so their frames own it.
template <class Context, class CallT, class H>
ReplyTask run_on_pool(H handler, Context& context, const CallT& call, Writes writes) {
  auto work = [handler, &context, &call, writes] { return answered(handler(context, call), writes); };
  try {
    Reply done = co_await call.blocking(std::move(work));
    co_return done;
  } catch (const std::exception& e) {
    co_return escaped(e);
  }
}

template <class Context, class CallT, class H>
ReplyTask run_awaiting(H handler, Context& context, const CallT& call, Writes writes) {
  try {
    auto done = co_await handler(context, call);
    co_return answered(std::move(done), writes);
  } catch (const std::exception& e) {
    co_return escaped(e);
  }
}

}  // namespace detail

// The type handler F answers, entered in a table of that context and call:
// the T of its `Result<T>` or `Task<Result<T>>`; `Answer` for a `Reply`.
template <class Context, class CallT, class F>
using answer_type = typename detail::AnswerOf<detail::HandlerResult<Context, CallT, F>>::type;

template <class Context, class CallT = Call>
class Entry {
 public:
  using AtOnce = std::function<Reply(Context&, const CallT&)>;
  using Run = std::function<ReplyTask(Context&, const CallT&)>;

  template <Mode M, class F>
  Entry(std::string_view name, Way<M, F> way, About about, Writes writes)
      : name_(name), mode_(M), about_(std::move(about)) {
    auto handler = detail::bound<Context, CallT>(std::move(way.handler));
    using Answered = detail::AnswerOf<detail::HandlerResult<Context, CallT, F>>;
    static_assert(Answered::known, "a handler answers a Result<T> (at_once, blocking) or a Task<Result<T>> (awaiting)");
    static_assert(Answered::task == (M == Mode::awaiting), "an awaiting handler answers a task, any other a Result");
    using T = typename Answered::type;
    static_assert(!std::is_same_v<T, json::Value>,
                  "a handler answers its record, not JSON it built: Result<Record>, Result<void> for null");
    hold_reply<T>();
    if constexpr (M == Mode::at_once) {
      at_once_ = [handler, writes](Context& context, const CallT& call) -> Reply {
        try {
          return answered(handler(context, call), writes);
        } catch (const std::exception& e) {
          return detail::escaped(e);
        }
      };
    } else if constexpr (M == Mode::blocking) {
      run_ = [handler, writes](Context& context, const CallT& call) {
        return detail::run_on_pool(handler, context, call, writes);
      };
    } else {
      run_ = [handler, writes](Context& context, const CallT& call) {
        return detail::run_awaiting(handler, context, call, writes);
      };
    }
  }

  std::string_view name() const { return name_; }
  Mode mode() const { return mode_; }
  const About& about() const { return about_; }
  bool page_reaches() const { return about_.app_only.empty(); }

  // An at_once entry, inside the call.
  Reply answer_at_once(Context& context, const CallT& call) const { return at_once_(context, call); }
  // Any entry as a task; an at_once one answers within it. The entry, the
  // context and the call outlive the task.
  ReplyTask run(Context& context, const CallT& call) const {
    if (mode_ == Mode::at_once) co_return at_once_(context, call);
    Reply done = co_await run_(context, call);
    co_return done;
  }

 private:
  // The entry answers what its handler's type says; only one that answers a
  // `Reply` names the form apart. Either mistake is a programming error.
  template <class T>
  void hold_reply() {
    const Returns::Form named = about_.reply.form();
    if constexpr (std::is_same_v<T, Answer>) {
      if (named != Returns::Form::bytes && named != Returns::Form::by_method && named != Returns::Form::never)
        detail::refuse_entry(name_, "its handler answers a Reply, and its entry names no form it answers");
    } else {
      if (named != Returns::Form::unnamed && !(about_.reply == Returns::of<T>()))
        detail::refuse_entry(name_, "its entry declares another reply than its handler answers");
      about_.reply = Returns::of<T>();
    }
  }

  std::string_view name_;
  Mode mode_;
  About about_;
  AtOnce at_once_;
  Run run_;
};

// How a surface tells the page of a name it doesn't serve it: "badRequest"
// with the detail "<what> '<name>' is not available<to_whom>" ("mail
// method 'x' is not available", "runtime method 'x' is not available to
// the UI").
struct Unavailable {
  std::string_view what;
  std::string_view to_whom = {};
};

// The refusal of `name`, in the surface's words.
Problem unavailable_problem(const Unavailable& words, std::string_view name);

template <class Context, class CallT = Call>
class Table {
 public:
  using Entry = dispatch::Entry<Context, CallT>;

  // `surface` names the table in the listing ("commands", "runtime_call");
  // `unavailable` words the refusal of `page_entry`; `writes`, how its
  // handlers' answers are written.
  explicit Table(std::string_view surface, Unavailable unavailable = {}, Writes writes = Writes::values)
      : surface_(surface), unavailable_(unavailable), writes_(writes) {}

  // Entering a name twice is a programming error and ends the process.
  template <Mode M, class F>
  Table& add(std::string_view name, Way<M, F> way, About about = {}) {
    if (!entries_.try_emplace(name, name, std::move(way), std::move(about), writes_).second) {
      std::fprintf(stderr, "%.*s: entered twice: %.*s\n", int(surface_.size()), surface_.data(), int(name.size()),
                   name.data());
      std::abort();
    }
    return *this;
  }
  // The handler of an entry declared apart, which must answer the declared type.
  template <class T, Mode M, class F>
  Table& add(const Declared<T>& declared, Way<M, F> way) {
    static_assert(std::is_same_v<answer_type<Context, CallT, F>, T>,
                  "the handler answers another type than its declaration says");
    return add(declared.name, std::move(way), declared.about);
  }

  // The entry of that name (compared byte for byte), or null.
  const Entry* find(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
  }
  // The entry when the page may call it, else null.
  const Entry* find_for_page(std::string_view name) const {
    const Entry* entry = find(name);
    return entry && entry->page_reaches() ? entry : nullptr;
  }
  // The entry the page may call by that name (never null), or the
  // surface's refusal of the name.
  Result<const Entry*> page_entry(std::string_view name) const {
    if (const Entry* entry = find_for_page(name)) return entry;
    return fail(unavailable_problem(unavailable_, name).into_error());
  }

  std::string_view surface() const { return surface_; }
  // By name, in byte order.
  const std::map<std::string_view, Entry, std::less<>>& entries() const { return entries_; }

 private:
  std::string_view surface_;
  Unavailable unavailable_;
  Writes writes_;
  std::map<std::string_view, Entry, std::less<>> entries_;
};

}  // namespace zqv::dispatch
