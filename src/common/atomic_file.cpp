#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace elvan::common {
namespace fs = std::filesystem;

namespace {

bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

Status failure_for(const fs::path& path) {
  return Status::failure("Impossible d'écrire le fichier « " + path.filename().string() + " ».");
}

}  // namespace

Status write_file_atomically(const fs::path& path, std::string_view bytes) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return failure_for(path);
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  // Keep the old file's permissions when there is one; a new file gets 0644.
  struct stat st {};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  ok = ::fchmod(fd, mode) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmpl.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmpl.c_str());
    return failure_for(path);
  }
  // Make the rename itself durable.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Status::success();
}

Status write_file_atomically(const fs::path& path,
                             const std::function<bool(std::string& out)>& producer) {
  std::string content;
  if (!producer(content)) return failure_for(path);
  return write_file_atomically(path, content);
}

Status append_file_atomically(const fs::path& path, std::string_view bytes) {
  std::string content;
  std::error_code ec;
  if (fs::exists(path, ec)) {
    auto old = read_file(path);
    if (!old) return failure_for(path);
    content = std::move(*old);
  }
  content.append(bytes);
  return write_file_atomically(path, content);
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

}  // namespace elvan::common
