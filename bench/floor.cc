// What a run cannot do without, for the floor rows of the benchmark table:
//   sched_bench_floor read        events.shd read in blocks as the scan's
//                                 line reader reads it
//   sched_bench_floor list DIR    that, and one listing of DIR, as the
//                                 conditions in it need
//   sched_bench_floor start       that, after what every run does first:
//                                 find its own directory and go there, read
//                                 the local time; and the look for a
//                                 leftover events.tmp after the scan
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "os/clock.h"
#include "os/environment.h"
#include "os/files.h"
#include "os/path.h"
#include "schedule/line_reader.h"

int main(int argc, char** argv) {
  bool list = argc == 3 && strcmp(argv[1], "list") == 0;
  bool start = argc == 2 && strcmp(argv[1], "start") == 0;
  if (!list && !start && (argc != 2 || strcmp(argv[1], "read") != 0)) {
    fprintf(stderr, "usage: %s read | list DIR | start\n", argv[0]);
    return 2;
  }
  int minute = 0;
  if (start) {
    char path[PATH_MAX];
    if (os::OwnPath(argv[0], path, sizeof path) != 0) return 1;
    if (os::SetDirectory(os::DirectoryName(path).c_str()) != 0) return 1;
    minute = os::CurrentDateTime().minute;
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
  if (start && os::Exists("events.tmp")) return 1;
  return n < 0 || (total == 0 && names == 1 && minute == 60) ? 1 : 0;
}
