#pragma once
// WASI 0.2 for sandboxed tools, served at 0.2.12 (a component asking for any
// 0.2.x up to that is served): real clocks and random numbers; no arguments,
// environment or preopened folders; an empty standard input; standard output
// and error discarded; file system calls answer with errors, and socket calls
// with access-denied. wasi:io's
// streams and pollables are real objects, so further interfaces offered
// beside WASI (wasi:http) hand the tool streams that carry data.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "zqv-tools/component/instance.hpp"
#include "zqv-tools/component/io.hpp"

namespace zqv::tools::component {

class WasiHost : public Host {
 public:
  WasiHost();
  bool serves(std::string_view interface, std::string_view version) const override;
  const HostFunction* function(std::string_view interface, std::string_view name) const override;
  bool has_resource(std::string_view interface, std::string_view name) const override;
  void drop(const ResourceName& resource, std::uint32_t rep) override;

  // Serves another interface beside WASI; `on_drop` hears of its resources'
  // last handles going.
  using DropHook = std::function<void(std::string_view resource, std::uint32_t rep)>;
  void offer(std::string interface, const std::vector<std::string>& resources, DropHook on_drop);
  void define(std::string_view interface, std::string_view name, HostFunction function);

  // The run's io objects; the numbers are the resources' representations,
  // unique within the run whatever their kind.
  std::uint32_t new_rep() { return next_rep_++; }
  std::uint32_t add_input(std::shared_ptr<InputStream> stream);
  std::uint32_t add_output(std::shared_ptr<OutputStream> stream);
  std::uint32_t add_pollable(Pollable pollable);
  std::uint32_t add_error(std::string reason);
  void set_driver(std::shared_ptr<IoDriver> driver) { driver_ = std::move(driver); }
  IoDriver& driver() { return *driver_; }

  // Bytes the tool wrote to its standard output and error, counted, not kept.
  std::uint64_t discarded() const { return *discarded_; }

 private:
  std::map<std::string, HostFunction, std::less<>> functions_;  // "interface#name"
  std::set<std::string, std::less<>> interfaces_;
  std::set<std::string, std::less<>> resources_;             // "interface#name"
  std::map<std::string, DropHook, std::less<>> drop_hooks_;  // by interface
  std::shared_ptr<std::uint64_t> discarded_ = std::make_shared<std::uint64_t>(0);
  std::uint32_t next_rep_ = 1;
  std::map<std::uint32_t, std::shared_ptr<InputStream>> inputs_;
  std::map<std::uint32_t, std::shared_ptr<OutputStream>> outputs_;
  std::map<std::uint32_t, Pollable> pollables_;
  std::map<std::uint32_t, std::string> errors_;
  std::shared_ptr<IoDriver> driver_ = std::make_shared<SleepingDriver>();

  void define_io();
  void define_sockets();
  Result<std::vector<Value>> poll(const std::vector<Value>& args);
};

// Values of wasi:io's stream-error: a failure as an io error, or the end.
Value stream_error_value(WasiHost& host, const StreamError& error);

}  // namespace zqv::tools::component
