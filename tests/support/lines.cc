/*
 * Cuts after each LF, so the pieces joined give the input back: "a\nb" becomes "a\n" and "b", and
 * empty input gives no lines.
 */
#include "support/temp_dir.h"

std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t lf = bytes.find('\n', at);
    size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
    lines.push_back(bytes.substr(at, end - at));
    at = end;
  }
  return lines;
}
