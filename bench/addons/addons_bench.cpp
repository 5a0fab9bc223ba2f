// One signed skill pack of 300 files, 4 MiB unpacked, served by nginx on
// 127.0.0.1: our road (download checked against the catalog's size and
// SHA-256, the archive opened in memory, the signed manifest and every file
// checked, the version folder written and moved into place) against the same
// work done by `curl -o`, `sha256sum -c`, `unzip -q` and `minisign -Vm` one
// after another. Each side runs 10 times; the medians and their ratio are
// printed. The goal: at most half the tools' time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-runtime/addon_fetch/addon_fetch.hpp"
#include "zqv-runtime/addons/archive.hpp"
#include "zqv-runtime/addons/tests/addon_fixture.hpp"
#include "zqv-runtime/download/integration/loopback_nginx.hpp"

namespace {

using namespace zqv;
using namespace zqv::runtime::addons;
using Clock = std::chrono::steady_clock;
namespace fsys = std::filesystem;

// Builds one signed pack in a temporary folder, serves it over loopback and times two ways from
// the address to checked files on disk. main writes the texts, signs the manifest's payload, zips
// everything and gives both sides the same archive, digest and public key. In each run our_road
// works inside this process, then four shell commands go through step; each side's leftovers are
// deleted before its own clock starts. A failed step on either side ends the program with status 1
// before the medians are taken.
constexpr int kRuns = 10;
constexpr int kSkills = 15;
constexpr int kFilesPerSkill = 20;
// 15 skills of 20 files at 13,600 bytes each make 4,080,000 bytes, or 3.89 MiB.
constexpr std::size_t kFileBytes = 13600;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes a copy, so the caller's order stays. Needs at least one value. With 10 runs it is the mean
// of sorted entries 4 and 5.
double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times.size() % 2 ? times[times.size() / 2] : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
}

// Text that reads like notes: words from a small list in a varying order.
std::string note_text(std::size_t bytes, std::uint32_t seed) {
  static const char* const kWords[] = {"agenda", "budget", "client", "draft",  "figure", "ledger",  "meeting",
                                       "notes",  "order",  "plan",   "report", "review", "summary", "table"};
  std::string out;
  while (out.size() < bytes) {
    // Unsigned arithmetic wraps at 32 bits, so a seed gives the same text on every machine.
    seed = seed * 1664525u + 1013904223u;
    out += kWords[(seed >> 16) % 14];
    // The low four bits step through all 16 values before they repeat, so one word in 16 ends a
    // line.
    out += (seed & 0xf) == 0 ? ".\n" : " ";
  }
  // The loop stops at or past the size; this cuts the last word so the length is exact.
  out.resize(bytes);
  return out;
}

skills::test::Files pack_files() {
  skills::test::Files files;
  for (int s = 0; s < kSkills; ++s) {
    const std::string name = "skill-" + std::to_string(10 + s);
    std::string skill_md = "---\nname: " + name + "\ndescription: Use it for " + name + ".\n---\n";
    // The front matter counts towards the file's size. It must stay shorter than kFileBytes, or
    // the unsigned subtraction would wrap to a huge length.
    skill_md += note_text(kFileBytes - skill_md.size(), 7u * s);
    files[name + "/SKILL.md"] = skill_md;
    // Starts at 1 because SKILL.md is the skill's first file: 19 notes and it make 20.
    for (int f = 1; f < kFilesPerSkill; ++f)
      files[name + "/notes/part-" + std::to_string(f) + ".md"] = note_text(kFileBytes, 1000u * s + f);
  }
  return files;
}

// Three steps, each needing the one before: the archive's bytes, the unpacked pack, the folder.
// The first error is moved out to the caller and the later steps don't run.
Result<PlacedFolder> our_road(boost::asio::io_context& io, http::Client& client, const std::string& url,
                              const std::vector<std::string>& keys, const Item& item, const SkillPackPart& part,
                              const fsys::path& addons) {
  Result<std::string> bytes = async::block_on(io, download_pack(client, url, part.package));
  if (!bytes) return fail(std::move(bytes).error());
  Result<UnpackedPack> pack = unpack_pack(*bytes, keys, item, part);
  if (!pack) return fail(std::move(pack).error());
  return write_pack_folder(addons, *pack);
}

// Wall time of one shell command, its shell's start included, or -1 when it fails, so callers test
// for >= 0. Standard output is dropped, but the tool's own errors still reach the terminal.
double step(const std::string& line) {
  const auto start = Clock::now();
  if (std::system((line + " >/dev/null").c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", line.c_str());
    return -1;
  }
  return seconds_since(start);
}

}  // namespace

int main() {
  // Declared first and so destroyed last: the signer and nginx both work with paths below it.
  zqv::test::TempDir dir;
  fsys::permissions(dir.path(), fsys::perms(0755));  // nginx's workers read as another user
  skills::test::Minisign signer(dir.path() / "keys");
  if (!signer.ok()) {
    std::fprintf(stderr, "minisign is needed\n");
    return 1;
  }
  const skills::test::Files files = pack_files();
  // A signature covers exact bytes, so this one string is signed, put in the envelope and later
  // written out for minisign. Serializing it again could break the match.
  const std::string payload = json::to_compact(skills::test::pack_payload(files, "bench-pack", "1.0.0"));
  std::vector<runtime::addons::test::Entry> entries{
      {"pack.json", skills::test::envelope(payload, {signer.sign(payload)}), std::nullopt, false}};
  // Counts the pack's 300 files only; pack.json isn't in this sum, though the printed file count
  // adds one for it.
  std::uint64_t unpacked = 0;
  for (const auto& [name, bytes] : files) {
    entries.push_back({name, bytes, std::nullopt, false});
    unpacked += bytes.size();
  }
  const std::string archive = runtime::addons::test::make_zip(entries);
  const std::string sha = skills::sha256_hex(archive);

  const fsys::path www = dir.path() / "www";
  fsys::create_directories(www);
  fsys::permissions(www, fsys::perms(0755));
  zqv::test::put(www / "pack.zip", archive);
  fsys::permissions(www / "pack.zip", fsys::perms(0644));
  runtime::download::testing::LoopbackNginx nginx(www, dir.path() / "nginx");
  if (!nginx.ready()) {
    std::fprintf(stderr, "nginx didn't start\n");
    return 1;
  }
  const std::string url = nginx.url("pack.zip");

  Item item;
  item.id = "bench-pack";
  item.version = "1.0.0";
  SkillPackPart part{Package{"/v1/packs/bench-pack/1.0.0", archive.size(), sha}, {}};
  // The same names as pack_files makes, skill-10 to skill-24; the two loops must change together.
  for (int s = 0; s < kSkills; ++s) part.skills.push_back("skill-" + std::to_string(10 + s));
  const std::vector<std::string> keys{signer.public_key()};
  const fsys::path addons = dir.path() / "addons";

  // The tools' side: the catalog's digest line, and the manifest's payload with its signature.
  const fsys::path tools = dir.path() / "tools";
  fsys::create_directories(tools);
  // The form sha256sum -c reads: digest, two spaces, file name. The name is relative, so the check
  // must run inside this folder.
  zqv::test::put(tools / "pack.sha256", sha + "  pack.zip\n");
  zqv::test::put(tools / "payload.json", payload);
  // minisign -Vm looks for the signature under the file's own name with .minisig added.
  zqv::test::put(tools / "payload.json.minisig", signer.sign(payload));

  Result<http::Client> client = addon_http_client();
  if (!client) return 1;
  boost::asio::io_context io;
  std::vector<double> ours, theirs;
  for (int run = 0; run < kRuns; ++run) {
    // Outside the timing, so each run writes the folder anew and pays nothing for the deletion.
    fsys::remove_all(addons);
    auto start = Clock::now();
    Result<PlacedFolder> placed = our_road(io, *client, url, keys, item, part, addons);
    if (!placed) {
      std::fprintf(stderr, "our road failed: %s\n", placed.error().full_text().c_str());
      return 1;
    }
    keep_placed(*placed);
    ours.push_back(seconds_since(start));

    // unzip asks before it overwrites a file, so the last run's output must be gone.
    fsys::remove_all(tools / "out");
    fsys::remove(tools / "pack.zip");
    const std::string in = "cd " + tools.string() + " && ";
    start = Clock::now();
    // The && chain keeps the order and stops at the first failure: the digest check and unzip both
    // need the pack.zip that curl wrote.
    const bool ok =
        step(in + "curl -sS -o pack.zip " + url) >= 0 && step(in + "sha256sum -c --quiet pack.sha256") >= 0 &&
        step(in + "unzip -q pack.zip -d out") >= 0 &&
        step(in + std::string(ZQV_MINISIGN) + " -Vm payload.json -q -p " + signer.public_key_path().string()) >= 0;
    if (!ok) return 1;
    theirs.push_back(seconds_since(start));
  }

  const double a = median(ours), b = median(theirs);
  std::printf("add-on pack: %zu files, %.2f MiB unpacked, %.2f MiB archive, from nginx on 127.0.0.1; median of %d\n",
              files.size() + 1, unpacked / 1048576.0, archive.size() / 1048576.0, kRuns);
  std::printf("quorlin (download, size and SHA-256, manifest signature, files checked, folder written): %7.1f ms\n",
              a * 1000);
  std::printf("curl -o + sha256sum -c + unzip -q + minisign -Vm:                                      %7.1f ms\n",
              b * 1000);
  // The goal is only reported: a ratio of 0.60 prints "not met" and the program still returns 0.
  std::printf("ratio (quorlin / tools): %.2f; goal at most 0.50: %s\n", a / b, a <= b / 2 ? "met" : "not met");
  return 0;
}
