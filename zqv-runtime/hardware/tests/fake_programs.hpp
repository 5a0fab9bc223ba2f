#pragma once
// Small shell programs written by the tests, standing in for llama-server
// and nvidia-smi, and a way to run the probes' coroutines to their end.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"

namespace zqv::runtime::hardware::testing {

// An executable "#!/bin/sh" script with this body.
inline std::filesystem::path write_program(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// A llama-server that lists `devices` (on standard error, as the real one
// does) and prints `version_text` for "--version".
inline std::filesystem::path fake_llama_server(const std::filesystem::path& path, const std::string& devices,
                                               const std::string& version_text = "") {
  return write_program(path,
                       "case \"$1\" in\n"
                       "  --list-devices) printf '%s' '" +
                           devices +
                           "' >&2 ;;\n"
                           "  --version) printf '%s' '" +
                           version_text +
                           "' >&2 ;;\n"
                           "esac");
}

inline std::string device_lines(const std::string& lines) { return "Available devices:\n" + lines; }

template <class T>
T run(async::Task<T> task) {
  boost::asio::io_context io;
  return async::block_on(io, std::move(task));
}

}  // namespace zqv::runtime::hardware::testing
