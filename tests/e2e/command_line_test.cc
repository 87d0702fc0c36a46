// The command line: --help and --version alone print and run nothing; any
// other first argument is the log name. The clock stands at 3 May 1980,
// 09:12:30.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

const std::string kDue = "3.5.1980 09:00 1:00 nul nul ?7\r\n";

}  // namespace

TEST(CommandLine, HelpAndVersionAloneRunNothing) {
  struct Case {
    const char* arg;
    std::string out;
  } cases[] = {
      {"--help", ""},  // checked below by its first and last lines
      {"--version", "sched " SCHED_VERSION "\n"},
      {"/?", ""},  // Windows's own way to ask; elsewhere a name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    if (!kWindowsTarget && c.arg[0] == '/') continue;
    SchedulerDir dir;
    dir.Write("events.shd", kDue);
    RunOptions o;
    o.args = {c.arg};
    RunResult r = dir.Run(o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    if (c.out.empty()) {
      EXPECT_EQ(r.out.rfind(std::string("usage: sched [LOGFILE]\n       sched ") +
                                (kWindowsTarget ? "--help | /? | --version\n" : "--help | --version\n"),
                            0),
                0u)
          << r.out;
      EXPECT_NE(r.out.find("255 when the\nschedule could not be opened, read or written.\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find('\r'), std::string::npos);  // plain lines, for pagers and scripts
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(dir.Read("events.shd"), kDue);
    EXPECT_FALSE(dir.Exists(c.arg));
    EXPECT_FALSE(dir.Exists("events.lck"));
  }
}

TEST(CommandLine, AnyOtherFirstArgumentIsTheLogName) {
  const std::vector<std::vector<std::string>> argLists = {
      {"--help", "more"}, {"--version", "--help"}, {"-h"}, {"--HELP"}, {"--version=1"}, {"-V"},
  };
  for (const std::vector<std::string>& args : argLists) {
    SCOPED_TRACE(args[0] + " (" + std::to_string(args.size()) + " arguments)");
    SchedulerDir dir;
    dir.Write("events.shd", kDue);
    RunOptions o;
    o.args = args;
    RunResult r = dir.Run(o);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.out, "03.05.80 09:12:30  ?7\r\n");
    EXPECT_EQ(dir.Read(args[0]), "03.05.80 09:12:30  ?7\r\n");
    EXPECT_EQ(dir.Read("events.shd"), "3.05.1980\t10:00\t01:00\tnul\tnul\t?7\r\n");
  }
}

// However it is started, the scheduler works in the directory the
// executable itself lies in: by a link elsewhere, by a relative name, by a
// name through a linked directory or with "." and ".." in it.
TEST(CommandLine, WorksBesideTheExecutableHoweverStarted) {
  SKIP_ON_WINDOWS("POSIX links and shells");
  TempDir elsewhere;
  struct Case {
    const char* how;
    std::string script;  // run by sh, $1 the executable's path, then the arguments
  } cases[] = {
      {"its full path", "exec \"$@\""},
      {"a link in another directory", "ln -s \"$1\" " + elsewhere.path() + "/s && shift && exec " +
                                          elsewhere.path() + "/s \"$@\""},
      {"./sched from its directory", "cd \"${1%/*}\" && shift && exec ./sched \"$@\""},
      {"a relative name from elsewhere", "cd \"${1%/*}/..\" && d=\"${1%/*}\" && shift && exec \"${d##*/}/sched\" \"$@\""},
      {"a linked directory", "ln -s \"${1%/*}\" " + elsewhere.path() + "/d && shift && exec " + elsewhere.path() +
                                 "/d/sched \"$@\""},
      {"a name with . and ..", "d=\"${1%/*}\" && shift && exec \"$d/./../${d##*/}/sched\" \"$@\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    for (const char* made : {"s", "d"}) unlink((elsewhere / made).c_str());
    SchedulerDir dir;
    dir.Write("events.shd", kDue);
    RunOptions o;
    o.launcher = {"/bin/sh", "-c", c.script, "sh"};
    o.args = {"log.txt"};
    RunResult r = dir.Run(o);
    EXPECT_EQ(r.exitCode, 7) << r.err;
    EXPECT_EQ(r.out, "03.05.80 09:12:30  ?7\r\n");
    EXPECT_EQ(dir.Read("log.txt"), "03.05.80 09:12:30  ?7\r\n");
    EXPECT_EQ(dir.Read("events.shd"), "3.05.1980\t10:00\t01:00\tnul\tnul\t?7\r\n");
  }
}
