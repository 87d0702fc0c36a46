// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
#pragma once

#include <set>
#include <string>
#include <vector>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole-file helpers; they abort the test program on failure.
void WriteFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// The names in a directory, "." and ".." left out.
std::set<std::string> ListDirectory(const std::string& dir);

// The lines of a file, each with its LF; a last line without one is kept as it is.
std::vector<std::string> SplitLines(const std::string& bytes);
