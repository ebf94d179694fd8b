#include "platform/services/PosixFileSystemAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <random>

#include "platform/services/UniqueFd.h"

namespace vlm::services {
namespace {

// The kernel's own bound on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Set once openat2 answered ENOSYS (an older kernel) or EPERM (a seccomp
// filter that does not know it): every later lookup walks components.
std::atomic<bool> openat2Missing{false};

std::vector<std::string> componentsOf(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = slash + 1;
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

FileStatus statusFrom(const struct stat& st) {
  FileStatus status;
  if (S_ISREG(st.st_mode)) status.kind = FileStatus::Kind::Regular;
  else if (S_ISDIR(st.st_mode)) status.kind = FileStatus::Kind::Directory;
  else if (S_ISLNK(st.st_mode)) status.kind = FileStatus::Kind::SymbolicLink;
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.mode = st.st_mode & 07777;
  status.modifiedSeconds = st.st_mtim.tv_sec;
  status.modifiedNanoseconds = st.st_mtim.tv_nsec;
  return status;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size, std::size_t* written = nullptr) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (written) *written = done;
  return done == size;
}

// A name for a temporary item, hidden from listings.
std::string temporaryName() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static const char* letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = ".vlm-partial-";
  for (int i = 0; i < 6; ++i) name.push_back(letters[random() % 62]);
  return name;
}

// A new, empty file in `dir` under a temporary name.
int makeTemporaryFile(int dir, std::string& name, UniqueFd& out) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = temporaryName();
    out.reset(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int makeTemporaryDirectory(int dir, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = temporaryName();
    if (::mkdirat(dir, name.c_str(), 0700) == 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Puts `temp` at `dest`, both in `dir`; without `replace`, an existing `dest`
// stays and EEXIST is answered, even when it appeared after the caller looked.
int renameInto(int dir, const std::string& temp, const std::string& dest, bool replace) {
  if (replace) return ::renameat(dir, temp.c_str(), dir, dest.c_str()) == 0 ? 0 : errno;
  if (::renameat2(dir, temp.c_str(), dir, dest.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: a hard link never replaces either.
  if (::linkat(dir, temp.c_str(), dir, dest.c_str(), 0) != 0) return errno;
  ::unlinkat(dir, temp.c_str(), 0);
  return 0;
}

int copyBytes(int in, int out) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    break;
  }
  // No in-kernel copy between these file systems: copy by hand from where it stopped.
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    const ssize_t r = ::read(in, buffer.data(), buffer.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return 0;
    if (!writeAll(out, buffer.data(), static_cast<std::size_t>(r))) return errno ? errno : EIO;
  }
}

// Removes `name` in `dir` and, for a directory, everything below it; links
// are removed, never followed. Entries that vanish meanwhile are no failure.
int removeTree(int dir, const char* name) {
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT ? 0 : errno;
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno;
  DIR* stream = ::fdopendir(fd.get());
  if (!stream) return errno;
  fd.release();
  int err = 0;
  while (dirent* entry = ::readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const int childErr = removeTree(::dirfd(stream), entry->d_name);
    if (childErr && childErr != ENOENT && !err) err = childErr;
  }
  ::closedir(stream);
  if (err) return err;
  return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

// Copies the regular file `in` to a new file `name` in `dir`.
int copyFileInto(int in, int dir, const char* name, unsigned mode) {
  UniqueFd out(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return errno;
  int err = copyBytes(in, out.get());
  if (!err && ::fchmod(out.get(), mode) != 0) err = errno;
  return err;
}

// Copies the entries of directory `src` into the directory `dest`; links are
// copied as links, other special files are left out.
int copyTree(int src, int dest) {
  UniqueFd listing(::openat(src, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return errno;
  DIR* stream = ::fdopendir(listing.get());
  if (!stream) return errno;
  listing.release();
  int err = 0;
  while (dirent* entry = ::readdir(stream)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(src, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      err = errno;
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
      const ssize_t length = ::readlinkat(src, name, target.data(), target.size() - 1);
      if (length < 0) {
        err = errno;
        break;
      }
      target[static_cast<std::size_t>(length)] = '\0';
      if (::symlinkat(target.data(), dest, name) != 0) err = errno;
    } else if (S_ISDIR(st.st_mode)) {
      UniqueFd from(::openat(src, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!from || ::mkdirat(dest, name, 0700) != 0) {
        err = errno;
        break;
      }
      UniqueFd to(::openat(dest, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!to) {
        err = errno;
        break;
      }
      err = copyTree(from.get(), to.get());
      if (!err && ::fchmod(to.get(), st.st_mode & 07777) != 0) err = errno;
    } else if (S_ISREG(st.st_mode)) {
      UniqueFd in(::openat(src, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      err = in ? copyFileInto(in.get(), dest, name, st.st_mode & 07777) : errno;
    }
    if (err) break;
  }
  ::closedir(stream);
  return err;
}

class PosixSandboxedDirectory : public SandboxedDirectory {
 public:
  PosixSandboxedDirectory(std::string rootPath, PosixFileSystemAccess::Resolver resolver)
      : rootPath_(std::move(rootPath)), resolver_(resolver) {
    while (rootPath_.size() > 1 && rootPath_.back() == '/') rootPath_.pop_back();
    confined_ = rootPath_ != "/";
  }

  const std::string& rootPath() const override { return rootPath_; }

  // Opens `path` beneath the root with `flags` (O_CREAT takes `mode`).
  int open(std::string_view path, int flags, LastLink last, UniqueFd& out, mode_t mode = 0) {
    std::shared_ptr<const Root> held;
    if (int err = openedRoot(held)) return err;
    const int root = held->fd.get();
    const auto parts = componentsOf(path);
    for (const auto& part : parts) {
      if (part == "..") return EXDEV;
    }
    if (last == LastLink::NoFollow) flags |= O_NOFOLLOW;
    flags |= O_CLOEXEC;
    const std::string relative = parts.empty() ? std::string(".") : joined(parts);
    if (!confined_) {
      out.reset(::openat(root, relative.c_str(), flags, mode));
      return out ? 0 : errno;
    }
    if (resolver_ == PosixFileSystemAccess::Resolver::Kernel && !openat2Missing.load(std::memory_order_relaxed)) {
      open_how how{};
      how.flags = static_cast<std::uint64_t>(flags);
      how.mode = (flags & O_CREAT) ? mode : 0;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
      const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
      if (fd >= 0) {
        out.reset(static_cast<int>(fd));
        return 0;
      }
      const int err = errno;
      if (err == ENOSYS || err == EPERM) {
        openat2Missing.store(true, std::memory_order_relaxed);
      } else if (err != EXDEV && err != EAGAIN) {
        return err;
      }
      // EXDEV: the kernel refuses every absolute link, while links written
      // as absolute paths into the root have always worked here; EAGAIN: a
      // rename raced a ".." lookup. Both are decided again by the walk below.
    }
    return walk(*held, parts, flags, last, mode, out);
  }

  // The folder holding `path`, opened with `flags`, and the last component.
  int openParent(std::string_view path, int flags, UniqueFd& dir, std::string& name) {
    auto parts = componentsOf(path);
    if (parts.empty()) return EBUSY;  // the root itself has no parent here
    name = parts.back();
    if (name == "..") return EXDEV;
    parts.pop_back();
    return open(joined(parts), flags | O_DIRECTORY, LastLink::Follow, dir);
  }

  int status(std::string_view path, LastLink last, FileStatus& out) override {
    UniqueFd fd;
    if (int err = open(path, O_PATH, last, fd)) return err;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return errno;
    out = statusFrom(st);
    return 0;
  }

  int readRange(std::string_view path, std::uint64_t from, std::optional<std::uint64_t> to, Bytes& out) override {
    UniqueFd fd;
    if (int err = open(path, O_RDONLY, LastLink::Follow, fd)) return err;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t end = to ? std::min(*to, size) : size;
    out.resize(from < end ? static_cast<std::size_t>(end - from) : 0);
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(fd.get(), out.data() + done, out.size() - done, static_cast<off_t>(from + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return EIO;
      if (n == 0) break;  // the file shrank meanwhile
      done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return 0;
  }

  int write(std::string_view path, const Bytes& data, bool append, std::size_t& written) override {
    written = 0;
    UniqueFd fd;
    const int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
    if (int err = open(path, flags, LastLink::Follow, fd, 0644)) return err;
    return writeAll(fd.get(), data.data(), data.size(), &written) ? 0 : (errno ? errno : EIO);
  }

  int writeAtomically(std::string_view path, const Bytes& data) override {
    UniqueFd dir;
    std::string name;
    if (int err = openParent(path, O_RDONLY, dir, name)) return err;
    std::string temp;
    UniqueFd fd;
    if (int err = makeTemporaryFile(dir.get(), temp, fd)) return err;
    int err = 0;
    if (!writeAll(fd.get(), data.data(), data.size())) err = errno ? errno : EIO;
    if (!err && ::fchmod(fd.get(), 0644) != 0) err = errno;
    if (!err && ::fsync(fd.get()) != 0) err = errno;
    if (::close(fd.release()) != 0 && !err) err = errno;
    if (!err) err = renameInto(dir.get(), temp, name, true);
    if (err) {
      ::unlinkat(dir.get(), temp.c_str(), 0);
      return err;
    }
    ::fsync(dir.get());
    return 0;
  }

  int truncate(std::string_view path, std::uint64_t position, std::uint64_t& length) override {
    length = 0;
    UniqueFd fd;
    if (int err = open(path, O_WRONLY, LastLink::Follow, fd)) return err;
    if (position <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
      (void)::ftruncate(fd.get(), static_cast<off_t>(position));
    struct stat st;
    if (::fstat(fd.get(), &st) == 0) length = static_cast<std::uint64_t>(st.st_size);
    ::fsync(fd.get());
    return 0;
  }

  int createFile(std::string_view path) override {
    UniqueFd dir;
    std::string name;
    if (int err = openParent(path, O_PATH, dir, name)) return err;
    UniqueFd fd(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    return fd ? 0 : errno;
  }

  int makeDirectory(std::string_view path) override {
    UniqueFd dir;
    std::string name;
    if (int err = openParent(path, O_PATH, dir, name)) return err;
    return ::mkdirat(dir.get(), name.c_str(), 0755) == 0 ? 0 : errno;
  }

  int remove(std::string_view path) override {
    UniqueFd dir;
    std::string name;
    if (int err = openParent(path, O_PATH, dir, name)) return err;
    struct stat st;
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    return ::unlinkat(dir.get(), name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
  }

  int removeRecursively(std::string_view path) override {
    UniqueFd dir;
    std::string name;
    if (int err = openParent(path, O_PATH, dir, name)) return err;
    return removeTree(dir.get(), name.c_str());
  }

  int list(std::string_view path, std::vector<DirectoryEntry>& out) override {
    UniqueFd fd;
    if (int err = open(path, O_RDONLY | O_DIRECTORY, LastLink::Follow, fd)) return err;
    DIR* stream = ::fdopendir(fd.get());
    if (!stream) return errno;
    const int dir = fd.release();
    std::string base(path);
    while (dirent* entry = ::readdir(stream)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      DirectoryEntry item{entry->d_name, false};
      struct stat st;
      if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
          // A link is a directory when it leads to one beneath the root.
          FileStatus target;
          item.isDirectory = status(base + "/" + item.name, LastLink::Follow, target) == 0 && target.isDirectory();
        } else {
          item.isDirectory = S_ISDIR(st.st_mode);
        }
      }
      out.push_back(std::move(item));
    }
    ::closedir(stream);
    return 0;
  }

  int copy(SandboxedDirectory& src, std::string_view srcPath, std::string_view destPath, bool replace) override {
    UniqueFd in;
    if (int err = asPosix(src).open(srcPath, O_RDONLY, LastLink::Follow, in)) return err;
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return errno;
    UniqueFd dir;
    std::string name;
    if (int err = openParent(destPath, O_RDONLY, dir, name)) return err;
    std::string temp;
    int err = 0;
    if (S_ISDIR(st.st_mode)) {
      if ((err = makeTemporaryDirectory(dir.get(), temp))) return err;
      UniqueFd out(::openat(dir.get(), temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      err = out ? copyTree(in.get(), out.get()) : errno;
      if (!err) ::fchmod(out.get(), st.st_mode & 07777);
      // A directory replaces only an empty one; rename does exactly that.
      if (!err) err = replace ? (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) == 0 ? 0 : errno)
                              : renameInto(dir.get(), temp, name, false);
      if (err) removeTree(dir.get(), temp.c_str());
    } else {
      UniqueFd out;
      if ((err = makeTemporaryFile(dir.get(), temp, out))) return err;
      err = copyBytes(in.get(), out.get());
      if (!err && ::fchmod(out.get(), st.st_mode & 07777) != 0) err = errno;
      if (!err && ::fsync(out.get()) != 0) err = errno;
      if (::close(out.release()) != 0 && !err) err = errno;
      if (!err) err = renameInto(dir.get(), temp, name, replace);
      if (err) ::unlinkat(dir.get(), temp.c_str(), 0);
    }
    if (!err) ::fsync(dir.get());
    return err;
  }

  int move(SandboxedDirectory& src, std::string_view srcPath, std::string_view destPath) override {
    auto& from = asPosix(src);
    UniqueFd srcDir, destDir;
    std::string srcName, destName;
    if (int err = from.openParent(srcPath, O_PATH, srcDir, srcName)) return err;
    if (int err = openParent(destPath, O_PATH, destDir, destName)) return err;
    if (::renameat(srcDir.get(), srcName.c_str(), destDir.get(), destName.c_str()) == 0) return 0;
    if (errno != EXDEV) return errno;
    // Another file system: copy into place, then remove the source.
    if (int err = copy(src, srcPath, destPath, true)) return err;
    removeTree(srcDir.get(), srcName.c_str());
    return 0;
  }

  int setExcludedFromBackup(std::string_view path, bool excluded) override {
    UniqueFd fd;
    // The item itself, opened for reading (O_NONBLOCK: a FIFO must not wait
    // for a writer): attributes are set on what the descriptor names.
    if (int err = open(path, O_RDONLY | O_NONBLOCK, LastLink::Follow, fd)) return err;
    if (excluded) return ::fsetxattr(fd.get(), kExcludeFromBackupAttribute, "1", 1, 0) == 0 ? 0 : errno;
    return ::fremovexattr(fd.get(), kExcludeFromBackupAttribute) == 0 || errno == ENODATA ? 0 : errno;
  }

 private:
  static PosixSandboxedDirectory& asPosix(SandboxedDirectory& other) {
    // Every root comes from PosixFileSystemAccess::openRoot.
    return static_cast<PosixSandboxedDirectory&>(other);
  }

  // The root's descriptor, opened by path the first time. A root folder that
  // was removed (a cleared cache or temporary folder) and made again is
  // opened anew; the descriptor of the removed one reaches nothing.
  // The open root and its path with links resolved (absolute links name the
  // root by either spelling).
  struct Root {
    UniqueFd fd;
    std::string realPath;
  };

  // Shared: an operation keeps the root it started with even when another
  // thread opens the root anew meanwhile.
  int openedRoot(std::shared_ptr<const Root>& out) {
    std::lock_guard lock(mutex_);
    struct stat st;
    if (root_ && ::fstat(root_->fd.get(), &st) == 0 && st.st_nlink == 0) root_.reset();
    if (!root_) {
      auto root = std::make_shared<Root>();
      root->fd.reset(::open(rootPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!root->fd) return errno;
      if (char* real = ::realpath(rootPath_.c_str(), nullptr)) {
        root->realPath = real;
        ::free(real);
      }
      root_ = std::move(root);
    }
    out = root_;
    return 0;
  }

  // The part of an absolute link target below the root, or nullopt when the
  // target (its ".." taken lexically) lies outside.
  std::optional<std::vector<std::string>> insideRoot(const Root& root, std::string_view target) const {
    std::vector<std::string> parts;
    for (auto& part : componentsOf(target)) {
      if (part != "..") parts.push_back(std::move(part));
      else if (!parts.empty()) parts.pop_back();
    }
    for (const std::string* spelling : {&rootPath_, &root.realPath}) {
      const auto rootParts = componentsOf(*spelling);
      if (spelling->empty() || rootParts.size() > parts.size()) continue;
      if (std::equal(rootParts.begin(), rootParts.end(), parts.begin()))
        return std::vector<std::string>(parts.begin() + static_cast<std::ptrdiff_t>(rootParts.size()), parts.end());
    }
    return std::nullopt;
  }

  // Resolves `parts` from `root` one component at a time. Each folder is
  // opened with O_NOFOLLOW and held by its descriptor, so a later rename
  // cannot move a component out from under the walk. A link is read and its
  // target walked in its place: ".." steps back to a folder already held
  // (never above the root), and an absolute target must name a place inside
  // the root by its path. Anything else is refused with EXDEV.
  int walk(const Root& root, const std::vector<std::string>& parts, int flags, LastLink last, mode_t mode,
           UniqueFd& out) {
    std::deque<std::string> pending(parts.begin(), parts.end());
    std::vector<UniqueFd> held;  // the folders below the root, outermost first
    auto current = [&] { return held.empty() ? root.fd.get() : held.back().get(); };
    int links = 0;
    auto followLink = [&](const std::string& name) -> int {
      if (++links > kMaxLinks) return ELOOP;
      char target[PATH_MAX + 1];
      const ssize_t length = ::readlinkat(current(), name.c_str(), target, PATH_MAX);
      if (length < 0) return errno;
      const std::string_view text(target, static_cast<std::size_t>(length));
      std::vector<std::string> replacement;
      if (!text.empty() && text.front() == '/') {
        auto inside = insideRoot(root, text);
        if (!inside) return EXDEV;
        held.clear();
        replacement = std::move(*inside);
      } else {
        replacement = componentsOf(text);
      }
      pending.insert(pending.begin(), replacement.begin(), replacement.end());
      return 0;
    };
    while (!pending.empty()) {
      const std::string name = std::move(pending.front());
      pending.pop_front();
      if (name == "..") {
        if (held.empty()) return EXDEV;
        held.pop_back();
        continue;
      }
      if (!pending.empty()) {
        UniqueFd next(::openat(current(), name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        if (next) {
          held.push_back(std::move(next));
          continue;
        }
        const int err = errno;
        struct stat st;
        if ((err != ENOTDIR && err != ELOOP) || ::fstatat(current(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
          return err;
        if (int linkErr = followLink(name)) return linkErr;
        continue;
      }
      out.reset(::openat(current(), name.c_str(), flags | O_NOFOLLOW, mode));
      struct stat st;
      if (out) {
        // O_PATH with O_NOFOLLOW opens a link itself; anything else is done.
        if (last == LastLink::NoFollow || !(flags & O_PATH)) return 0;
        if (::fstat(out.get(), &st) != 0) return errno;
        if (!S_ISLNK(st.st_mode)) return 0;
        out.reset();
      } else {
        const int err = errno;
        // O_NOFOLLOW answers ELOOP for a link (with O_DIRECTORY maybe ENOTDIR).
        if (last == LastLink::NoFollow || (err != ELOOP && err != ENOTDIR)) return err;
        if (::fstatat(current(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return err;
      }
      if (int linkErr = followLink(name)) return linkErr;
    }
    // The path ended on a folder already held (the root, or after "..").
    out.reset(::openat(current(), ".", flags, mode));
    return out ? 0 : errno;
  }

  std::string rootPath_;
  bool confined_ = true;
  PosixFileSystemAccess::Resolver resolver_;
  std::mutex mutex_;
  std::shared_ptr<const Root> root_;
};

}  // namespace

std::shared_ptr<SandboxedDirectory> PosixFileSystemAccess::openRoot(const std::string& rootPath) {
  return std::make_shared<PosixSandboxedDirectory>(rootPath, resolver_);
}

std::optional<FileStatus> PosixFileSystemAccess::statusOfPath(const std::string& absolutePath) {
  struct stat st;
  if (::stat(absolutePath.c_str(), &st) != 0) return std::nullopt;
  return statusFrom(st);
}

std::optional<std::uint64_t> PosixFileSystemAccess::freeDiskSpace(const std::string& absolutePath) {
  struct statvfs info;
  if (::statvfs(absolutePath.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

bool PosixFileSystemAccess::makeDirectories(const std::string& absolutePath, std::string& why) {
  errno = 0;
  if (g_mkdir_with_parents(absolutePath.c_str(), 0755) == 0) {
    struct stat st;
    if (::stat(absolutePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  }
  why = std::strerror(errno ? errno : ENOTDIR);
  return false;
}

bool PosixFileSystemAccess::setExcludedFromBackup(const std::string& absolutePath) {
  return ::setxattr(absolutePath.c_str(), kExcludeFromBackupAttribute, "1", 1, 0) == 0;
}

std::optional<std::string> PosixFileSystemAccess::realPath(const std::string& absolutePath) {
  char* real = ::realpath(absolutePath.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out = real;
  ::free(real);
  return out;
}

FileSystemAccess& defaultFileSystemAccess() {
  static PosixFileSystemAccess* access = new PosixFileSystemAccess;  // never destroyed: background reads may outlive statics
  return *access;
}

}  // namespace vlm::services
