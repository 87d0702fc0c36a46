// What a scan cannot do without, for the floor rows of the benchmark table:
//   sched_bench_floor read        events.shd read in 8 KB blocks, as the
//                                 scan's line reader does
//   sched_bench_floor lstat N     that, and N lstat of names under flags/
//                                 that do not exist, as N plain conditions
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "os/files.h"
#include "schedule/line_reader.h"

int main(int argc, char** argv) {
  if (argc < 2 || (strcmp(argv[1], "read") != 0 && (strcmp(argv[1], "lstat") != 0 || argc != 3))) {
    fprintf(stderr, "usage: %s read | lstat N\n", argv[0]);
    return 2;
  }
  os::Handle h = os::OpenExisting("events.shd");
  if (h == os::kNoHandle) return 1;
  static char block[kBlockSize];
  ssize_t n;
  size_t total = 0;
  while ((n = os::ReadBytes(h, block, sizeof block)) > 0) total += static_cast<size_t>(n) + static_cast<unsigned char>(block[0]);
  os::CloseFile(h);
  int stats = argc == 3 ? atoi(argv[2]) : 0, found = 0;
  for (int i = 0; i < stats; ++i) {
    char name[64];
    snprintf(name, sizeof name, "flags/hold.%05d", i * 20);
    struct stat st;
    found += lstat(name, &st) == 0;
  }
  return n < 0 || (total == 0 && found < 0) ? 1 : 0;
}
