// Why: ext4 (mounted with its default auto_da_alloc) treats a file that was
// truncated to zero and then written as a replaced file and flushes its data
// to disk when it is closed, which stalls a large download for tens of
// milliseconds at the end. A body file is therefore emptied only when it has
// something in it: a fresh file (the usual case, made by the caller) is
// written without a truncation and closes at once.
//
// When it can go: when ext4 no longer flushes on close after a truncation, or
// when body files always start empty and nothing else opens them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/Workarounds.h"

namespace vlm::linux_backend {

int openEmptiedForWriting(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0 && ::ftruncate(fd, 0) != 0) {
    const int reason = errno;
    ::close(fd);
    errno = reason;
    return -1;
  }
  return fd;
}

}  // namespace vlm::linux_backend
