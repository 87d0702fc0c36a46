// The input's first line is a text, each further line (at most four) a
// NAME=VALUE set in the environment. The text is expanded in buffers of
// exactly 80 and 256 bytes, so that a byte written past them is an
// AddressSanitizer report, and the result is compared with a plain
// string model of the same scan.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "action/expand.h"
#include "os/environment.h"

namespace {

[[noreturn]] void Failed(const char* what, int line) {
  fprintf(stderr, "fuzz_expand.cc:%d: check failed: %s\n", line, what);
  abort();
}
#define CHECK(cond)                         \
  do {                                      \
    if (!(cond)) Failed(#cond, __LINE__);   \
  } while (0)

// The scan on a std::string; false when a value would not fit in `size`
// bytes with the terminator, or, for a name (`blank` given), when a value
// holds a line end, which *blank then tells.
bool Model(std::string& t, size_t size, bool* blank = nullptr) {
  if (t.size() >= size) return false;
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] != '%') {
      ++i;
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '%') {
      t.erase(i, 1);
      ++i;
      continue;
    }
    size_t close = t.find('%', i + 1);
    if (close == std::string::npos) {
      ++i;
      continue;
    }
    std::string name = t.substr(i + 1, close - i - 1);
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const char* value = os::EnvValue(name.c_str());
    if (!value) {
      ++i;
      continue;
    }
    if (blank && strpbrk(value, "\r\n")) {
      *blank = true;
      return false;
    }
    t.replace(i, close - i + 1, value);
    if (t.size() >= size) return false;
    i += strlen(value);
  }
  return true;
}

// One pass in a heap buffer of exactly `size` bytes; the text as it is
// after, or nothing when the expansion said it would not fit.
std::optional<std::string> Expand(const std::string& text, size_t size) {
  CHECK(text.size() < size);
  std::unique_ptr<char[]> buffer(new char[size]);
  memset(buffer.get(), 'Z', size);
  memcpy(buffer.get(), text.c_str(), text.size() + 1);
  std::unique_ptr<char[]> before(new char[size]);
  memcpy(before.get(), buffer.get(), size);
  bool ok = ExpandEnvironment(buffer.get(), size);
  CHECK(memchr(buffer.get(), '\0', size) != nullptr);
  if (!ok) {
    CHECK(memcmp(buffer.get(), before.get(), size) == 0);
    return std::nullopt;
  }
  return std::string(buffer.get());
}

void CheckPass(const std::string& text, size_t size, int passes) {
  std::string model = text;
  std::optional<std::string> got = text;
  for (int pass = 0; pass < passes && got; ++pass) {
    bool fits = Model(model, size);
    got = Expand(*got, size);
    CHECK(fits == got.has_value());
    if (got) CHECK(*got == model);
  }
}

// A semaphore or condition as a run resolves it: the one pass, or the
// reason it cannot be used, and never a name with a blank in it.
void CheckName(const std::string& text) {
  std::string model = text;
  bool blank = false;
  bool fits = Model(model, 80, &blank);
  char out[80];
  NameRefusal refusal;
  bool ok = ExpandName(text.c_str(), out, &refusal);
  NameRefusal::Why want = blank ? NameRefusal::HoldsLineEnd
                          : !fits ? NameRefusal::TooLong
                          : model.empty() && !text.empty() ? NameRefusal::Empty
                                                            : NameRefusal::None;
  CHECK(refusal.why == want);
  CHECK(ok == (want == NameRefusal::None));
  if (!ok) {
    CHECK(text.find("%" + std::string(refusal.variable)) != std::string::npos);
    return;
  }
  CHECK(model == out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string input(reinterpret_cast<const char*>(bytes), size);
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    size_t lf = input.find('\n', from);
    parts.push_back(input.substr(from, lf == std::string::npos ? std::string::npos : lf - from));
    if (lf == std::string::npos) break;
    from = lf + 1;
  }
  std::string text = parts[0].c_str();  // a zero byte ends it

  // Old values are put back, so one input's variables never reach the next.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (size_t i = 1; i < parts.size() && i <= 4; ++i) {
    std::string pair = parts[i].c_str();
    size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = pair.substr(0, eq);
    const char* old = getenv(name.c_str());
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    CHECK(setenv(name.c_str(), pair.c_str() + eq + 1, 1) == 0);
  }

  for (size_t bufferSize : {size_t{80}, size_t{256}}) {
    std::string fitting = text.substr(0, bufferSize - 1);
    // A semaphore or condition is expanded once, a command twice.
    CheckPass(fitting, bufferSize, bufferSize == 80 ? 1 : 2);
  }
  CheckName(text.substr(0, 79));

  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
    else unsetenv(it->first.c_str());
  }
  return 0;
}
