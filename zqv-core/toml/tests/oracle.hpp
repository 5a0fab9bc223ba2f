#pragma once
// Test support: an independent TOML reader (Python's tomllib, run through
// tomllib_tagged.py) and our own values in the same tagged JSON form, so the
// two readings of a text can be compared.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zqv-core/toml/document.hpp"

namespace zqv::toml::testing {

// The tagged form of the script: tables as objects, arrays as arrays,
// scalars as [type, value].
nlohmann::json tagged(const Document& document);
nlohmann::json tagged(const Value& value);

struct OracleReading {
  std::optional<nlohmann::json> value;  // absent when tomllib refused the text
  std::string error;
};

// Reads each text with tomllib, all in one run of python3.
std::vector<OracleReading> read_with_tomllib(const std::vector<std::string>& texts);

std::filesystem::path corpus_dir();
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace zqv::toml::testing
