// Previews of 100 pictures, ours against `mogrify -thumbnail`, one thread each.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-image/image.hpp"

namespace {

// Per file type, so PNG and JPEG together make the 100 pictures.
constexpr int kEach = 50;

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  zqv::test::TempDir dir;
  const auto in = dir.path() / "in";
  const auto out = dir.path() / "out";
  std::filesystem::create_directories(in);
  std::filesystem::create_directories(out);
  // Two distinct sources of each kind, copied to 50 files each.
  const std::string convert = ZQV_CONVERT;
  for (int k = 0; k < 2; ++k) {
    const std::string seed = std::to_string(k + 1);
    // The seed makes the two pictures differ. The PNG's alpha rises from left to right, so both
    // sides have transparency to flatten; the JPEG has none.
    if (!run(convert + " -seed " + seed + " -size 2048x2048 plasma:red-blue -channel A -fx 'i/w' +channel " +
             (in / ("src" + seed + ".png")).string()) ||
        !run(convert + " -seed " + seed + " -size 4000x3000 plasma:green-yellow -quality 90 " +
             (in / ("src" + seed + ".jpg")).string())) {
      std::fprintf(stderr, "couldn't make the pictures with %s\n", ZQV_CONVERT);
      return 1;
    }
  }
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < kEach; ++i) {
    for (const char* ext : {".png", ".jpg"}) {
      const auto target = in / ("p" + std::to_string(i) + ext);
      // Even numbers copy the first source, odd ones the second.
      std::filesystem::copy_file(in / ("src" + std::to_string(i % 2 + 1) + ext), target);
      files.push_back(target);
    }
  }
  // The sources have to go before the timing: mogrify gets the whole folder and would otherwise
  // work on 104 files instead of 100.
  for (int k = 1; k <= 2; ++k) {
    std::filesystem::remove(in / ("src" + std::to_string(k) + ".png"));
    std::filesystem::remove(in / ("src" + std::to_string(k) + ".jpg"));
  }

  auto start = std::chrono::steady_clock::now();
  std::size_t made = 0;
  // Reading and writing the files is timed along with the scaling, as mogrify does all of that
  // too.
  for (const auto& file : files) {
    const std::string bytes = zqv::test::get(file);
    if (auto preview = zqv::image::thumbnail_from_bytes(bytes, 640)) {
      // The old extension becomes part of the name, p0.png giving p0png.jpg, because p0.png and
      // p0.jpg would otherwise both be written to p0.jpg.
      zqv::test::put(out / (file.stem().string() + file.extension().string().substr(1) + ".jpg"), *preview);
      ++made;
    }
  }
  const double ours = seconds_since(start);
  // A skipped picture would make our time look better than it is, so the comparison ends here.
  if (made != files.size()) {
    std::fprintf(stderr, "only %zu of %zu previews were made\n", made, files.size());
    return 1;
  }

  start = std::chrono::steady_clock::now();
  // One thread, to match the loop above. JPEG can't store alpha, so it is flattened onto white
  // first.
  if (!run(std::string(ZQV_MOGRIFY) + " -limit thread 1 -path " + out.string() +
           " -thumbnail 640x640 -background white -alpha remove -quality 80 -format jpg " + (in / "*").string())) {
    std::fprintf(stderr, "mogrify failed\n");
    return 1;
  }
  const double theirs = seconds_since(start);
  const double n = static_cast<double>(files.size());
  std::printf("quorlin previews: %.1f pictures/s\n", n / ours);
  std::printf("mogrify -thumbnail: %.1f pictures/s\n", n / theirs);
  // The picture count cancels out, so the ratio of rates is simply their time over ours: 30 s
  // against 15 s is 2.00x.
  std::printf("ratio (quorlin / mogrify): %.2fx (goal 1.5x)\n", theirs / ours);
  return 0;
}
