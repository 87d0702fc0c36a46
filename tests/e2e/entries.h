// Small helpers for tests that run one-shot entries under the harness's
// default clock (3 May 1980, 09:12:30).
#pragma once

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

// What the scheduler puts before an event line under that clock.
constexpr char kStamp[] = "03.05.80 09:12:30  ";

inline std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? buf : path;
}

// A one-shot entry due at 1 May 1980 hh:00, and the comment line it becomes
// once it has run.
inline std::string Entry(int hour, const std::string& semaphore, const std::string& condition,
                         const std::string& action) {
  return "1.5.1980 " + std::to_string(hour) + ":00 0:00 " + semaphore + " " + condition + " " + action + "\r\n";
}
inline std::string Done(int hour, const std::string& semaphore, const std::string& condition,
                        const std::string& action) {
  char time[8];
  snprintf(time, sizeof time, "%02d:00", hour);
  return ";1.05.1980\t" + std::string(time) + "\t00:00\t" + semaphore + "\t" + condition + "\t" + action + "\r\n";
}
