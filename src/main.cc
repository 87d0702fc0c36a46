#include "cycle/cycle.h"
#include "os/console.h"

int main(int argc, char** argv) {
  int code = RunScheduler(argc, argv);
  os::FlushOut();
  return code;
}
