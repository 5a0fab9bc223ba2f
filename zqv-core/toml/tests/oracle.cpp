/*
 * Turns parsed documents and tomllib's reading of the same texts into one tagged JSON form, so
 * tests can compare them with `==`. On our side, `tagged` walks tables, arrays and values
 * recursively and renders dates through `iso`. On the other side, `read_with_tomllib` writes the
 * texts to numbered files, runs the Python script once over their directory and maps its JSON
 * output back to the order of the input. Both the script and the corpus are found through
 * `kTestsDir`, which is worked out once.
 */
#include "zqv-core/toml/tests/oracle.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::toml::testing {

namespace fs = std::filesystem;

namespace {

// The test runner sets ZQV_SOURCE_DIR; a compiler cache may make __FILE__ relative.
fs::path tests_dir() {
  const char* source = std::getenv("ZQV_SOURCE_DIR");
  return source ? fs::path(source) / "zqv-core/toml/tests" : fs::path(__FILE__).parent_path();
}
// Initialized once for the whole program, so changing ZQV_SOURCE_DIR from within a test has no
// effect.
const fs::path kTestsDir = tests_dir();

// Python's isoformat: microseconds at most, an offset as "+00:00".
std::string iso(const Datetime& when) {
  std::string out;
  if (when.date) out += fmt::format("{:04}-{:02}-{:02}", when.date->year, when.date->month, when.date->day);
  if (when.date && when.time) out += 'T';
  if (when.time) {
    out += fmt::format("{:02}:{:02}:{:02}", when.time->hour, when.time->minute, when.time->second);
    // Integer division cuts off and doesn't round: 123456700 ns becomes `.123456`. A fraction
    // below one microsecond disappears altogether.
    if (const std::uint32_t micros = when.time->nanosecond / 1000; micros != 0) out += fmt::format(".{:06}", micros);
  }
  if (when.offset_minutes) {
    const int minutes = *when.offset_minutes;
    // The sign is written apart from the hours, since -30 minutes has 0 hours and would lose it
    // otherwise; it gives `-00:30`, and -420 gives `-07:00`.
    out += fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', std::abs(minutes) / 60, std::abs(minutes) % 60);
  }
  return out;
}

// Declared ahead because tables and items call each other.
nlohmann::json tagged_table(const TableLike& table);

nlohmann::json tagged_item(const Item& item) {
  if (const Value* value = item.as_value()) return tagged(*value);
  if (const Table* table = item.as_table()) return tagged_table(*table);
  nlohmann::json tables = nlohmann::json::array();
  // What is neither a value nor a table must be an array of tables here; the pointer is used
  // unchecked.
  for (const Table& table : *item.as_array_of_tables()) tables.push_back(tagged_table(table));
  return tables;
}

nlohmann::json tagged_table(const TableLike& table) {
  nlohmann::json out = nlohmann::json::object();
  // JSON objects compare without regard to the order of keys, so only names and values count.
  for (const Entry& entry : table) out[entry.key().name()] = tagged_item(entry.value());
  return out;
}

}  // namespace

nlohmann::json tagged(const Value& value) {
  switch (value.kind()) {
    case Kind::String: return {"str", *value.as_string()};
    case Kind::Integer: return {"int", *value.as_integer()};
    case Kind::Float: {
      const double number = *value.as_float();
      // JSON has no numbers for NaN and the infinities, and NaN never equals itself, so they are
      // compared as strings.
      if (std::isnan(number)) return {"float", "nan"};
      if (std::isinf(number)) return {"float", number > 0 ? "inf" : "-inf"};
      return {"float", number};
    }
    case Kind::Boolean: return {"bool", *value.as_bool()};
    case Kind::Datetime: {
      const Datetime& when = *value.as_datetime();
      const char* kind = when.date && when.time ? "datetime" : when.date ? "date" : "time";
      return {kind, iso(when)};
    }
    case Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const Value& element : *value.as_array()) out.push_back(tagged(element));
      return out;
    }
    case Kind::InlineTable: return tagged_table(*value.as_inline_table());
  }
  return nullptr;
}

nlohmann::json tagged(const Document& document) { return tagged_table(document.root()); }

// The result has one reading per text, in the same order, or is empty if the run failed. Callers
// must compare sizes before they index it.
std::vector<OracleReading> read_with_tomllib(const std::vector<std::string>& texts) {
  // Has to outlive the python3 run, which reads the files from this directory.
  const test::TempDir dir;
  const std::string command =
      fmt::format("python3 '{}' '{}'", (kTestsDir / "tomllib_tagged.py").string(), dir.path().string());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    names.push_back(fmt::format("{}.toml", i));
    write_file(dir / names.back(), texts[i]);
  }

  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe) {
    char buffer[65536];
    // Reads to the end before `pclose`, so the script can't block on a full pipe however much it
    // prints.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  }
  // A pipe that didn't open counts as status -1 and takes the same failure path as a script that
  // exits with an error.
  const int status = pipe ? pclose(pipe) : -1;
  if (status != 0) {
    ADD_FAILURE() << "python3 with tomllib didn't run (status " << status << ")";
    return {};
  }

  const nlohmann::json results = nlohmann::json::parse(output);
  std::vector<OracleReading> readings;
  // Looks results up by file name, so the order in which the script reports them doesn't matter.
  for (const std::string& name : names) {
    const nlohmann::json& result = results.at(name);
    if (result.contains("value")) {
      readings.push_back({result["value"], {}});
    } else {
      readings.push_back({std::nullopt, result["error"].get<std::string>()});
    }
  }
  return readings;
}

fs::path corpus_dir() { return kTestsDir / "corpus"; }

// Binary mode keeps `\r\n` as it is, which byte-for-byte comparisons rely on. A file that can't be
// opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace zqv::toml::testing
