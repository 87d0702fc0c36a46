/*
 * Keeps a call counter and at most one planned fault per operation, which Check() advances and
 * compares, while the journal separately appends to a vector the caller supplies.
 */
#include "os/fault.h"
#include "os/test_hooks.h"

#include <atomic>
#include <utility>

namespace os {
namespace {

struct Plan {
  std::atomic<int> nth{0};  // 0: no fault planned
  std::atomic<int> error{0};
  std::atomic<bool> persistent{false};
  std::atomic<bool> shorten{false};
};

// Trivially destructible state only: watcher threads may still call into the
// os layer while the process is ending.
std::atomic<int> g_calls[static_cast<int>(Op::kCount)];
Plan g_plans[static_cast<int>(Op::kCount)];
std::atomic<bool> g_any{false};
std::atomic<int> g_startsFailed{0};
std::vector<FileEvent>* g_journal = nullptr;

void Arm(Op op, int nth, int error, bool persistent, bool shorten) {
  Plan& p = g_plans[static_cast<int>(op)];
  p.error = error;
  p.persistent = persistent;
  p.shorten = shorten;
  // Counted from the calls already seen: after 4, an nth of 2 stores 6. Set after the other
  // fields, so a Check() that reads it finds them filled in.
  p.nth = g_calls[static_cast<int>(op)] + nth;
  g_any = true;
}

}  // namespace

void FailCall(Op op, int nth, int error, bool persistent) {
  Arm(op, nth, error, persistent, false);
}

void ShortenCall(Op op, int nth, bool persistent) {
  Arm(op, nth, 0, persistent, true);
}

// The journal stays attached; the next call of each operation is number 1 again.
void ClearFaults() {
  g_any = false;
  g_startsFailed = 0;
  for (int i = 0; i < static_cast<int>(Op::kCount); ++i) {
    g_plans[i].nth = 0;
    g_calls[i] = 0;
  }
}

int CallsSeen(Op op) { return g_calls[static_cast<int>(op)]; }

int StartsFailed() { return g_startsFailed; }

// The vector must outlive its use here; nullptr ends the journaling.
void JournalFileEvents(std::vector<FileEvent>* journal) { g_journal = journal; }

namespace fault {

bool Journaling() { return g_journal != nullptr; }

void Note(FileEvent event) {
  if (g_journal) g_journal->push_back(std::move(event));
}

int Check(Op op) {
  // Counts even with no fault armed, so CallsSeen() works on a clean run.
  int call = ++g_calls[static_cast<int>(op)];
  if (!g_any) return 0;
  const Plan& p = g_plans[static_cast<int>(op)];
  int nth = p.nth;
  // With nth at 6, call 5 proceeds, call 6 faults, and call 7 faults only if persistent.
  if (nth == 0 || call < nth || (call > nth && !p.persistent)) return 0;
  return p.shorten ? kShortCall : p.error.load();
}

void NoteStartFailed() { ++g_startsFailed; }

}  // namespace fault
}  // namespace os
