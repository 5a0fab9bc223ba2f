// The "--skills" role with test keys (the product's dispatch passes only the
// add-on service's keys): zqv_skills_test_role [trusted key...]

#include <string>
#include <vector>

#include "zqv-skills/lib.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> keys(argv + 1, argv + argc);
  return zqv::skills::skills_main(keys);
}
