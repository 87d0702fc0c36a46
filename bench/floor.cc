// What a scan cannot do without, for the floor rows of the benchmark table:
//   sched_bench_floor read        events.shd read in blocks as the scan's
//                                 line reader reads it
//   sched_bench_floor list DIR    that, and one listing of DIR, as the
//                                 conditions in it need
#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include "os/files.h"
#include "schedule/line_reader.h"

int main(int argc, char** argv) {
  bool list = argc == 3 && strcmp(argv[1], "list") == 0;
  if (!list && (argc != 2 || strcmp(argv[1], "read") != 0)) {
    fprintf(stderr, "usage: %s read | list DIR\n", argv[0]);
    return 2;
  }
  os::Handle h = os::OpenExisting("events.shd");
  if (h == os::kNoHandle) return 1;
  static char block[kBlockSize];
  ssize_t n;
  size_t total = 0;
  while ((n = os::ReadBytes(h, block, sizeof block)) > 0) total += static_cast<size_t>(n) + static_cast<unsigned char>(block[0]);
  os::CloseFile(h);
  size_t names = 0;
  if (list) {
    DIR* d = opendir(argv[2]);
    if (!d) return 1;
    while (struct dirent* e = readdir(d)) names += e->d_name[0] != '.';
    closedir(d);
  }
  return n < 0 || (total == 0 && names == 1) ? 1 : 0;
}
