#pragma once
// WASI 0.2 for sandboxed tools, served at 0.2.12 (a component asking for any
// 0.2.x up to that is served): real clocks and random numbers; no arguments,
// environment or preopened folders; an empty standard input; standard output
// and error discarded; file system calls answer with errors.

#include <map>
#include <string>

#include "zqv-tools/component/instance.hpp"

namespace zqv::tools::component {

class WasiHost : public Host {
 public:
  WasiHost();
  bool serves(std::string_view interface, std::string_view version) const override;
  const HostFunction* function(std::string_view interface, std::string_view name) const override;
  bool has_resource(std::string_view interface, std::string_view name) const override;
  void drop(const ResourceName& resource, std::uint32_t rep) override;

  // Bytes the tool wrote to its standard output and error, counted, not kept.
  std::uint64_t discarded() const { return discarded_; }

 private:
  std::map<std::string, HostFunction, std::less<>> functions_;  // "interface#name"
  std::uint64_t discarded_ = 0;
};

}  // namespace zqv::tools::component
