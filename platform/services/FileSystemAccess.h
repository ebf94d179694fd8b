#pragma once
// The device's file system as the file plugins reach it. A SandboxedDirectory
// is one root folder held open by a directory descriptor: every path handed to
// it is relative to that root and is resolved beneath it by the kernel
// (openat2 with RESOLVE_BENEATH), or, where openat2 is missing, one component
// at a time with O_NOFOLLOW. Nothing a path names, not even a symbolic link
// swapped in while an operation runs, leads out of the root.
//
// Results are errno values (0 = success), so callers map them onto their own
// error codes. A path escaping the root answers EXDEV, a loop of links ELOOP.
// Paths are "/"-separated components below the root ("" is the root itself);
// "." and empty components are skipped; ".." is refused (EXDEV): callers
// normalise paths first.
//
// The desktop and the simulated device share one real file system, so both
// hand out PosixFileSystemAccess (platform/services/PosixFileSystemAccess.h).
// Every operation may block and is safe from any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Json.h"

namespace vlm::services {

struct FileStatus {
  enum class Kind { Regular, Directory, SymbolicLink, Other };
  Kind kind = Kind::Other;
  std::uint64_t size = 0;
  unsigned mode = 0;  // permission bits
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;

  bool isDirectory() const { return kind == Kind::Directory; }
  bool isRegular() const { return kind == Kind::Regular; }
};

struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;  // links followed (beneath the root)
};

// Whether the last component, when it is a symbolic link, is followed.
enum class LastLink { Follow, NoFollow };

class SandboxedDirectory {
 public:
  virtual ~SandboxedDirectory() = default;

  // The root as it was given.
  virtual const std::string& rootPath() const = 0;

  virtual int status(std::string_view path, LastLink last, FileStatus& out) = 0;
  // Bytes from `from` up to `to` (the end of the file when nullopt), clamped to
  // the file's size. EISDIR for a directory; EIO when reading failed once
  // the file was open.
  virtual int readRange(std::string_view path, std::uint64_t from, std::optional<std::uint64_t> to, Bytes& out) = 0;
  // Writes into the file, creating it (0644) when missing; `written` counts the
  // bytes that went in, also when the write stopped early.
  virtual int write(std::string_view path, const Bytes& data, bool append, std::size_t& written) = 0;
  // Writes a new file beside `path` and renames it into place, so `path` never
  // holds a part of `data`.
  virtual int writeAtomically(std::string_view path, const Bytes& data) = 0;
  // Truncates an existing file (never creates one) and answers its new length.
  virtual int truncate(std::string_view path, std::uint64_t position, std::uint64_t& length) = 0;
  // A new empty file (0644); EEXIST when anything, a dangling link too, is there.
  virtual int createFile(std::string_view path) = 0;
  virtual int makeDirectory(std::string_view path) = 0;
  // Removes a file, a link or an empty directory; links are never followed.
  virtual int remove(std::string_view path) = 0;
  // Removes a tree; links inside it are removed, never followed.
  virtual int removeRecursively(std::string_view path) = 0;
  // The entries of a directory, without "." and "..".
  virtual int list(std::string_view path, std::vector<DirectoryEntry>& out) = 0;
  // Copies `srcPath` of `src` (links followed, beneath src's root) to
  // `destPath` here, through a temporary item and a rename, so `destPath` is
  // absent or complete. Links inside a copied tree are copied as links.
  // Without `replace`, an existing destination stays and EEXIST is answered.
  virtual int copy(SandboxedDirectory& src, std::string_view srcPath, std::string_view destPath, bool replace) = 0;
  // Renames `srcPath` of `src` (the link itself when it is one) to `destPath`
  // here; across file systems it copies and then removes the source.
  virtual int move(SandboxedDirectory& src, std::string_view srcPath, std::string_view destPath) = 0;
  // The extended attribute that marks an item as excluded from backups.
  virtual int setExcludedFromBackup(std::string_view path, bool excluded) = 0;
};

// The attribute name of the excluded-from-backup flag: present ("1") when excluded.
inline constexpr const char* kExcludeFromBackupAttribute = "user.velum.exclude-from-backup";

class FileSystemAccess {
 public:
  virtual ~FileSystemAccess() = default;

  // A folder held by its descriptor; opened on first use, so it may be made
  // after this call. A root of "/" confines nothing.
  virtual std::shared_ptr<SandboxedDirectory> openRoot(const std::string& rootPath) = 0;

  // Whole-path operations for paths the shell itself chose (its sandbox
  // folders) or the user named outside any filesystem root.
  virtual std::optional<FileStatus> statusOfPath(const std::string& absolutePath) = 0;  // links followed
  virtual std::optional<std::uint64_t> freeDiskSpace(const std::string& absolutePath) = 0;
  // Makes the folder and its missing parents; `why` says what failed.
  virtual bool makeDirectories(const std::string& absolutePath, std::string& why) = 0;
  virtual bool setExcludedFromBackup(const std::string& absolutePath) = 0;
  // The path with every link resolved, or nullopt when it does not exist.
  virtual std::optional<std::string> realPath(const std::string& absolutePath) = 0;
};

// The process-wide file system access, for code that runs where no platform
// services are installed (unit tests of a plugin without a view controller,
// benchmarks, tools). There is only one real file system, so this is the same
// implementation the backends hand out.
FileSystemAccess& defaultFileSystemAccess();

}  // namespace vlm::services
