// Writes one of the benchmark schedules to a file:
//   sched_bench_gen idle|scan|conditions|catchup|overdue|due-now FILE
// due-now: the years-overdue entries, but due since a minute and since
// 28 days ago by this machine's clock, so that each moves on by one period.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "schedule_gen.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s idle|scan|conditions|catchup|overdue|due-now FILE\n", argv[0]);
    return 2;
  }
  std::string kind = argv[1], text;
  if (kind == "idle") text = bench::FutureSchedule(19, false);  // and its header: 20 lines
  else if (kind == "scan") text = bench::FutureSchedule(100000, false);
  else if (kind == "conditions") text = bench::FutureSchedule(100000, true);
  else if (kind == "catchup") text = bench::CatchUpSchedule(10000, 1000);
  else if (kind == "overdue") text = bench::YearsOverdueSchedule();
  else if (kind == "due-now") text = bench::DueNowSchedule(time(nullptr));
  else {
    fprintf(stderr, "%s: unknown schedule '%s'\n", argv[0], argv[1]);
    return 2;
  }
  FILE* f = fopen(argv[2], "wb");
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
    perror(argv[2]);
    return 1;
  }
  return 0;
}
