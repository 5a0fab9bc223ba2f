// The "--schedule" role on a given schedule folder: zqv_schedule_test_role FOLDER

#include "zqv-schedule/role.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  return zqv::schedule::serve_schedule_role(argv[1]);
}
