#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kx::platform {

namespace {

std::string Why(const std::string& path, const std::string& why) {
  return "Cannot make " + path + ": " + why;
}

std::string KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "it is a symbolic link";
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISFIFO(mode)) return "it is a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
  return "it is not a regular file";
}

}  // namespace

FreshOutputFile::~FreshOutputFile() {
  Close();
}

void FreshOutputFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FreshOutputFile::Create(const std::string& path, std::string& message) {
  Close();
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      message = Why(path, KindOf(st.st_mode));
      return false;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      message = Why(path, std::strerror(errno));
      return false;
    }
  } else if (errno != ENOENT) {
    message = Why(path, std::strerror(errno));
    return false;
  }
  // O_EXCL: whatever was put at the path meanwhile (a link among them) is never opened.
  fd_ =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    message = Why(path, std::strerror(errno));
    return false;
  }
  return true;
}

void FreshOutputFile::AttachChild() const noexcept {
  ::setpgid(0, 0);
  // An ignored signal stays ignored across exec: the client gets the default SIGPIPE back.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(SIGPIPE, &byDefault, nullptr);
  if (fd_ >= 0) ::dup2(fd_, STDOUT_FILENO);
}

void SetOwnProcessGroup(int64_t pid) {
  // Fails harmlessly once the child has run its program (it set its group itself before).
  if (pid > 0) ::setpgid(static_cast<pid_t>(pid), static_cast<pid_t>(pid));
}

void KillProcessGroup(int64_t pid) {
  if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace kx::platform
