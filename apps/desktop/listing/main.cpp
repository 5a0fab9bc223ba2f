// Writes the app's boundary listing as JSON to the file named by its one
// argument: a step of the build.

#include <cstdio>
#include <fstream>

#include "apps/desktop/boundary_listing.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: quorlin-boundary-listing OUT.json\n", stderr);
    return 2;
  }
  auto listing = zqv::desktop::boundary_listing();
  if (!listing) {
    std::fprintf(stderr, "the boundary listing can't be made: %s\n", listing.error().full_text().c_str());
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << listing->dump(1) << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "can't write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
