/*
 * Creates, reads and clears files in owner-only folders under the sandbox's temporary directory. A
 * caller gets its folder from privateTemporaryFolder() and passes it to writeNewFile() and
 * removeFilesWithPrefix(), which take any folder and do not check it themselves. Failures come
 * back as values with the system's text, except for the folder, where an empty string is the only
 * sign.
 */
#include "platform/runtime/PrivateFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/runtime/Sandbox.h"

namespace vlm {

namespace {

// Files with more pictures than this in one folder are not searched for a free name.
constexpr unsigned kMaxCounter = 1000000;

}  // namespace

std::string privateTemporaryFolder(const std::string& name) {
  const std::string temporary = Sandbox::temporary();
  ::mkdir(temporary.c_str(), 0700);
  const std::string folder = temporary + "/" + name;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
  // lstat does not follow links, so a symbolic link already standing under this name fails the
  // directory test instead of leading elsewhere.
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return "";
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return "";
  return folder;
}

std::string writeNewFile(const std::string& folder, const std::function<std::string(unsigned)>& nameFor,
                         const Bytes& data, std::string& error) {
  for (unsigned counter = 1; counter <= kMaxCounter; ++counter) {
    const std::string path = folder + "/" + nameFor(counter);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      // Only a taken name moves on to the next counter: if the names for 1 and 2 exist, the file
      // gets the name for 3. Another error, such as a missing folder, would repeat for each name,
      // so it ends the search.
      if (errno == EEXIST) continue;
      error = std::strerror(errno);
      return "";
    }
    std::size_t written = 0;
    while (written < data.size()) {
      const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    // Saved now because close() may overwrite errno. A short write reports this value; a complete
    // write whose close failed reports the one from close().
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (written == data.size() && closed) return path;
    error = std::strerror(written == data.size() ? errno : writeErrno);
    ::unlink(path.c_str());  // no half-written picture stays behind
    return "";
  }
  error = "No free file name";
  return "";
}

std::optional<Bytes> readWholeFile(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "Not a regular file";
    return std::nullopt;
  }
  Bytes data;
  // The size is only a hint for the allocation. The loop reads until end of file, so a file that
  // grows or shrinks meanwhile is still read to its actual end.
  data.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[65536];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  ::close(fd);
  return data;
}

std::vector<std::pair<std::string, std::string>> removeFilesWithPrefix(const std::string& folder,
                                                                       const std::string& prefix) {
  std::vector<std::pair<std::string, std::string>> failed;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened gives the same empty list as one where every removal worked.
  if (!dir) return failed;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    // Directories and symbolic links that match the prefix are skipped and not reported as
    // failures.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(path.c_str()) != 0) failed.emplace_back(path, std::strerror(errno));
  }
  ::closedir(dir);
  return failed;
}

}  // namespace vlm
