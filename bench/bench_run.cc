// Times the scheduler against a baseline command on the same machine in the
// same minutes, and prints one row of the benchmark table.
//
//   sched_bench_run --name NAME --target T|0 [--metric time|rss] [--runs N]
//       [--warmup N] [--dir DIR] [--ours-prepare SH] --ours CMD
//       [--base-prepare SH] --base CMD [--check SH] [--out FILE]
//
// CMD is one or more commands parted by " ; ", each a program and its words
// parted by blanks (no shell, so nothing but the programs is timed); a prefix
// "Nx " repeats the whole sequence N times. A run of CMD is the wall time of
// the sequence, or for --metric rss the highest peak resident set of its
// processes. The prepare commands (through /bin/sh, not timed) run before
// every run, --check once after the first run of ours: it must succeed, so a
// run that did the wrong thing is not timed as a fast one. A target of 0
// makes a floor row: no target, only the ratio.
//
// Ours and the baseline take turns (ours, base, base, ours, ...), so that a
// machine busy for a while burdens both alike. The ratio is the median of
// the ratios of the runs taken side by side, which a busy spell moves least;
// the noise is the spread (quartiles) of each side and of those ratios.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  int repeat = 1;
  std::vector<std::vector<std::string>> steps;
  std::string text;
};

struct Sample {
  double ms = 0;
  long rssKib = 0;
};

[[noreturn]] void Die(const char* format, const char* arg = "") {
  fprintf(stderr, "sched_bench_run: ");
  fprintf(stderr, format, arg);
  fprintf(stderr, "\n");
  exit(1);
}

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    while (at < s.size() && s[at] == ' ') ++at;
    size_t end = s.find(' ', at);
    if (end == std::string::npos) end = s.size();
    if (end > at) out.push_back(s.substr(at, end - at));
    at = end;
  }
  return out;
}

Command Parse(const std::string& text) {
  Command c;
  c.text = text;
  std::vector<std::string> words = Words(text);
  size_t first = 0;
  if (!words.empty() && words[0].size() > 1 && words[0].back() == 'x' &&
      words[0].find_first_not_of("0123456789") == words[0].size() - 1) {
    c.repeat = atoi(words[0].c_str());
    first = 1;
  }
  c.steps.emplace_back();
  for (size_t i = first; i < words.size(); ++i) {
    if (words[i] == ";") c.steps.emplace_back();
    else c.steps.back().push_back(words[i]);
  }
  for (const auto& step : c.steps)
    if (step.empty()) Die("empty command in '%s'", text.c_str());
  return c;
}

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void Null(int fd, int flags) {
  int null = open("/dev/null", flags);
  if (null >= 0 && null != fd) {
    dup2(null, fd);
    close(null);
  }
}

// The peak resident set of a process about to end, in KiB.
long HighWater(pid_t pid) {
  char path[64], text[4096];
  snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* hwm = strstr(text, "VmHWM:");
  return hwm ? atol(hwm + 6) : 0;
}

// Starts a program with its output thrown away and waits for it: its exit
// status. With `rssKib` the program is traced until the moment before it
// ends, to read its own peak resident set: the rusage figure would be at
// least the peak of this process, which the child's image started as.
int RunStep(const std::vector<std::string>& step, long* rssKib) {
  std::vector<char*> argv;
  for (const std::string& w : step) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (!rssKib) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int e = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) {
      errno = e;
      Die("cannot start %s", argv[0]);
    }
  } else {
    pid = fork();
    if (pid < 0) Die("cannot fork for %s", argv[0]);
    if (pid == 0) {
      Null(0, O_RDONLY);
      Null(1, O_WRONLY);
      Null(2, O_WRONLY);
      ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) < 0) {
      if (errno == EINTR) continue;
      Die("wait for %s failed", argv[0]);
    }
    if (!WIFSTOPPED(status)) break;
    int signal = WSTOPSIG(status), event = status >> 16;
    if (event == PTRACE_EVENT_EXIT) {
      *rssKib = HighWater(pid);
      signal = 0;
    } else if (signal == SIGTRAP && event == 0) {
      // Stopped after the exec: from here on, stop once more at the end.
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
      signal = 0;
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Shell(const std::string& text, const char* what) {
  if (text.empty()) return;
  int status = system(text.c_str());
  if (status != 0) Die("%s failed", (std::string(what) + " '" + text + "'").c_str());
}

Sample Run(const Command& c, bool rss) {
  Sample s;
  double begin = Now();
  for (int i = 0; i < c.repeat; ++i) {
    for (const auto& step : c.steps) {
      long peak = 0;
      int status = RunStep(step, rss ? &peak : nullptr);
      if (rss && peak == 0) Die("could not trace '%s' to read its peak resident set", step[0].c_str());
      if (status != 0) {
        fprintf(stderr, "sched_bench_run: '%s' exited with %d\n", step[0].c_str(), status);
        exit(1);
      }
      s.rssKib = std::max(s.rssKib, peak);
    }
  }
  s.ms = Now() - begin;
  return s;
}

double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  double at = q * static_cast<double>(v.size() - 1);
  size_t lo = static_cast<size_t>(at);
  size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

std::string ShowTime(double ms) {
  char s[32];
  if (ms < 1) snprintf(s, sizeof s, "%.3f ms", ms);
  else if (ms < 100) snprintf(s, sizeof s, "%.2f ms", ms);
  else if (ms < 10000) snprintf(s, sizeof s, "%.0f ms", ms);
  else snprintf(s, sizeof s, "%.1f s", ms / 1000);
  return s;
}

std::string ShowRss(double kib) {
  char s[32];
  snprintf(s, sizeof s, "%.0f KiB", kib);
  return s;
}

// Half the interquartile range, against the median.
std::string Spread(const std::vector<double>& v) {
  char s[32];
  double m = Quantile(v, 0.5);
  snprintf(s, sizeof s, "±%.0f%%", m > 0 ? 50 * (Quantile(v, 0.75) - Quantile(v, 0.25)) / m : 0.0);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name, metric = "time", dir, oursPrepare, basePrepare, check, out, oursText, baseText;
  double target = 0;
  int runs = 21, warmup = 2;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if (i + 1 >= argc) Die("%s wants a value", opt.c_str());
    std::string value = argv[++i];
    if (opt == "--name") name = value;
    else if (opt == "--target") target = atof(value.c_str());
    else if (opt == "--metric") metric = value;
    else if (opt == "--runs") runs = atoi(value.c_str());
    else if (opt == "--warmup") warmup = atoi(value.c_str());
    else if (opt == "--dir") dir = value;
    else if (opt == "--ours-prepare") oursPrepare = value;
    else if (opt == "--ours") oursText = value;
    else if (opt == "--base-prepare") basePrepare = value;
    else if (opt == "--base") baseText = value;
    else if (opt == "--check") check = value;
    else if (opt == "--out") out = value;
    else Die("unknown option %s", opt.c_str());
  }
  if (oursText.empty() || baseText.empty() || runs < 1) Die("--ours and --base are needed%s");
  if (metric != "time" && metric != "rss") Die("--metric is time or rss, not %s", metric.c_str());
  if (!dir.empty() && chdir(dir.c_str()) != 0) Die("cannot enter %s", dir.c_str());
  Command ours = Parse(oursText), base = Parse(baseText);

  bool rss = metric == "rss";
  auto one = [&](bool isOurs) {
    Shell(isOurs ? oursPrepare : basePrepare, "prepare");
    return Run(isOurs ? ours : base, rss);
  };
  for (int i = 0; i < warmup; ++i) {
    one(true);
    one(false);
  }
  Shell(oursPrepare, "prepare");
  Run(ours, rss);
  Shell(check, "check");

  std::vector<double> a, b, ratios;
  for (int i = 0; i < runs; ++i) {
    Sample x, y;
    if (i % 2 == 0) {
      x = one(true);
      y = one(false);
    } else {
      y = one(false);
      x = one(true);
    }
    a.push_back(rss ? static_cast<double>(x.rssKib) : x.ms);
    b.push_back(rss ? static_cast<double>(y.rssKib) : y.ms);
    ratios.push_back(a.back() / b.back());
  }
  double ma = Quantile(a, 0.5), mb = Quantile(b, 0.5), ratio = Quantile(ratios, 0.5);
  auto show = rss ? ShowRss : ShowTime;
  // A floor row has no target: it shows what a target is up against.
  char goal[32];
  snprintf(goal, sizeof goal, target > 0 ? "<= %g" : "floor", target);
  const char* met = target <= 0 ? "" : ratio <= target ? "yes" : "**no**";
  char row[512];
  snprintf(row, sizeof row, "| %s | %s | %s | %.2f | %s | %s | %s / %s; ratios %.2f-%.2f | %d |\n", name.c_str(),
           show(ma).c_str(), show(mb).c_str(), ratio, goal, met, Spread(a).c_str(), Spread(b).c_str(),
           Quantile(ratios, 0.25), Quantile(ratios, 0.75), runs);
  fputs(row, stdout);
  fflush(stdout);
  if (!out.empty()) {
    FILE* f = fopen(out.c_str(), "a");
    if (!f) Die("cannot write %s", out.c_str());
    fputs(row, f);
    fclose(f);
  }
  return 0;
}
