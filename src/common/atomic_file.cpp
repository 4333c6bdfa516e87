#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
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

// A link is followed to the file it names, so that the link stays a link and
// the file it points to gets the new content. nullopt for a loop of links.
std::optional<fs::path> resolved_target(const fs::path& path) {
  fs::path p = path;
  std::error_code ec;
  for (int hops = 0; hops < 40; ++hops) {
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) return std::nullopt;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return std::nullopt;
}

// mkstemp's six characters after the prefix, nothing else.
bool is_temporary_of(const std::string& entry, const std::string& prefix) {
  if (entry.size() != prefix.size() + 6 || entry.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < entry.size(); ++i)
    if (!(std::isdigit(static_cast<unsigned char>(entry[i])) ||
          (entry[i] >= 'a' && entry[i] <= 'z') || (entry[i] >= 'A' && entry[i] <= 'Z')))
      return false;
  return true;
}

// Temporaries left by a write that never reached its rename (the program was
// killed, the machine lost power). A writer holds its temporary for the time
// of one write and fsync, so one untouched for longer than kStaleTemporaryAge is
// abandoned: a younger one may belong to another instance writing right now
// (two windows, or two machines on a shared folder) and is left alone.
void remove_stale_temporaries(const fs::path& dir, const std::string& prefix) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    if (!is_temporary_of(entry.filename().string(), prefix)) continue;
    std::error_code e;
    if (!fs::is_regular_file(fs::symlink_status(entry, e))) continue;
    const auto modified = fs::last_write_time(entry, e);
    if (!e && now - modified > kStaleTemporaryAge) fs::remove(entry, e);
  }
}

bool is_read_only(const fs::path& path, const struct stat& st) {
  // The mode bits as the file manager shows them: root may write anything, but
  // a file that its owner has protected is not ours to replace.
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
         (::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS));
}

}  // namespace

Status write_file_atomically(const fs::path& requested, std::string_view bytes) {
  const std::optional<fs::path> target = resolved_target(requested);
  if (!target) return failure_for(requested);
  const fs::path& path = *target;
  // Keep the old file's permissions when there is one; a new file gets 0644.
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISREG(st.st_mode) && is_read_only(path, st))
    return Status::failure("Le fichier « " + requested.filename().string() +
                           " » est en lecture seule : il n'a pas été modifié.");
  const mode_t mode = exists ? (st.st_mode & 07777) : 0644;

  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string prefix = "." + path.filename().string() + ".tmp-";
  // Before writing: on a full disk, what they hold may be what this write lacks.
  remove_stale_temporaries(dir, prefix);
  std::string tmpl = (dir / (prefix + "XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return failure_for(requested);
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  ok = ::fchmod(fd, mode) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmpl.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmpl.c_str());
    return failure_for(requested);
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
