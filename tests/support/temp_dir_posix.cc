/*
 * Makes and removes the tests' directories and does their file work through plain POSIX calls. A
 * failure to create or write ends the program through Die, while a file or directory that cannot
 * be opened for reading gives a marker text or an empty set.
 */
#include "support/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// remove() takes files and empty directories alike; a nonzero result stops the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

[[noreturn]] void Die(const std::string& what) {
  perror(what.c_str());
  abort();
}

}  // namespace

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  // mkdtemp replaces the six X's in place, so tmpl holds the real name afterwards.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/sched-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) Die("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Tests may leave read-only files or directories; make them removable.
  chmod(path_.c_str(), 0755);
  // FTW_DEPTH visits contents before their directory, which must be empty to go; FTW_PHYS removes
  // symbolic links themselves instead of following them out of the tree.
  nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void WriteFile(const std::string& path, const std::string& bytes, unsigned mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) Die("open " + path);
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) Die("write " + path);
  // open() masks the mode with the umask and ignores it for an existing file; this sets it
  // exactly.
  fchmod(fd, mode);
  close(fd);
}

std::string ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("<missing ") + path + ">";
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::set<std::string> ListDirectory(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
  closedir(d);
  return names;
}
