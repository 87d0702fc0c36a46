// A process of this machine that runs until the object goes, for tests of
// holder checks: it exists, has a start time, and is no child of the
// scheduler code under test.
#pragma once

class LiveProcess {
 public:
  LiveProcess();  // aborts the test program when none can be started
  ~LiveProcess();
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;

  unsigned pid() const { return pid_; }

 private:
  unsigned pid_ = 0;
  void* handle_ = nullptr;  // Windows: the process handle
};
