// Writes one of the benchmark schedules to a file:
//   sched_bench_gen idle|scan|plain|conditions|catchup|overdue|due-now FILE
//   sched_bench_gen scan N FILE     N entries of the scan's kind
//   sched_bench_gen flags N DIR     N empty files named as the conditions'
//                                   directory holds them
// plain: 100,000 entries of the one shape "@job.exe arg ;comment".
// due-now: the years-overdue entries, but due since a minute and since
// 28 days ago by this machine's clock, so that each moves on by one period.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "schedule_gen.h"

int main(int argc, char** argv) {
  bool counted = argc == 4 && (strcmp(argv[1], "scan") == 0 || strcmp(argv[1], "flags") == 0) && atoi(argv[2]) > 0;
  if (argc != 3 && !counted) {
    fprintf(stderr, "usage: %s idle|scan|plain|conditions|catchup|overdue|due-now FILE | scan N FILE | flags N DIR\n",
            argv[0]);
    return 2;
  }
  std::string kind = argv[1], text;
  const char* file = argv[argc - 1];
  if (kind == "flags") {
    for (int i = 0; i < atoi(argv[2]); ++i) {
      std::string name = std::string(file) + "/" + bench::FlagName(i);
      FILE* f = fopen(name.c_str(), "wb");
      if (!f || fclose(f) != 0) {
        perror(name.c_str());
        return 1;
      }
    }
    return 0;
  }
  if (kind == "idle") text = bench::FutureSchedule(19, false);  // and its header: 20 lines
  else if (kind == "scan") text = bench::FutureSchedule(argc == 4 ? atoi(argv[2]) : 100000, false);
  else if (kind == "plain") text = bench::PlainSchedule(100000);
  else if (kind == "conditions") text = bench::FutureSchedule(100000, true);
  else if (kind == "catchup") text = bench::CatchUpSchedule(10000, 1000);
  else if (kind == "overdue") text = bench::YearsOverdueSchedule();
  else if (kind == "due-now") text = bench::DueNowSchedule(time(nullptr));
  else {
    fprintf(stderr, "%s: unknown schedule '%s'\n", argv[0], argv[1]);
    return 2;
  }
  FILE* f = fopen(file, "wb");
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
    perror(file);
    return 1;
  }
  return 0;
}
