#include "matrix/whole_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

std::string systemError(const std::string& what, int error) { return what + ": " + std::strerror(error); }

bool writeAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A new file beside the target, created exclusively so that nothing of
// anyone else's is touched; the system applies the umask to 0666 as for any
// new file. -1 with errno set when none can be made.
int createTemporary(const std::string& folder, const std::string& name, std::string& temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = folder + "/." + name + "." + std::to_string(::getpid()) + "." + std::to_string(attempt);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Temporaries `.NAME.PID.N` of this target that a save killed on its way
// (kill -9, a power cut) left behind: those of a process that is gone, owned
// by this user and plain files, are removed. A live process's are its own.
void removeStaleTemporaries(const std::string& folder, const std::string& name) {
  std::error_code ec;
  const std::string prefix = "." + name + ".";
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.size() <= prefix.size() || file.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = file.substr(prefix.size());
    const size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos || dot + 1 == rest.size() ||
        rest.find_first_not_of("0123456789.") != std::string::npos || rest.find('.', dot + 1) != std::string::npos)
      continue;
    if (dot > 9) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(rest.substr(0, dot)));
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    const std::string full = folder + "/" + file;
    if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::unlink(full.c_str());
  }
}

}  // namespace

// Design note: a new file gets the permissions a newly created file gets
// (0666 less the umask); an existing file at the path is replaced whole and
// keeps its permission bits, and a link there is replaced by the file rather
// than followed. A read-only file at the path (no write bit at all, or one
// this user may not write) is not replaced: the save fails, saying so, and
// the file stays as it was.
std::string replaceWholeFile(const std::string& path, std::string_view bytes) {
  const std::filesystem::path target(path);
  if (target.filename().empty()) return systemError(path, EISDIR);
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
  struct stat existing {};
  const bool replaces = ::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  if (replaces && ((existing.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0))
    return path + ": the file is read-only; it was left as it is";
  removeStaleTemporaries(folder, target.filename().string());
  std::string temp;
  const int fd = createTemporary(folder, target.filename().string(), temp);
  if (fd < 0) return systemError(folder, errno);
  int error = 0;
  errno = 0;
  if (replaces && ::fchmod(fd, existing.st_mode & 0777) != 0) error = errno;
  if (error == 0 && (!writeAll(fd, bytes) || ::fsync(fd) != 0)) error = errno ? errno : EIO;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return systemError(path, error);
  }
  return {};
}
