#pragma once
// The real file system through POSIX descriptors: what both device backends
// (and defaultFileSystemAccess()) hand out. See FileSystemAccess.h for the
// rules every operation keeps.
#include "platform/services/FileSystemAccess.h"

namespace vlm::services {

class PosixFileSystemAccess : public FileSystemAccess {
 public:
  // How paths below a root are resolved. Kernel uses openat2 and falls back
  // to ComponentWalk by itself where the kernel (or a seccomp filter) refuses
  // openat2; tests choose ComponentWalk to prove that fallback.
  enum class Resolver { Kernel, ComponentWalk };

  explicit PosixFileSystemAccess(Resolver resolver = Resolver::Kernel) : resolver_(resolver) {}

  std::shared_ptr<SandboxedDirectory> openRoot(const std::string& rootPath) override;
  std::optional<FileStatus> statusOfPath(const std::string& absolutePath) override;
  std::optional<std::uint64_t> freeDiskSpace(const std::string& absolutePath) override;
  bool makeDirectories(const std::string& absolutePath, std::string& why) override;
  bool setExcludedFromBackup(const std::string& absolutePath) override;
  std::optional<std::string> realPath(const std::string& absolutePath) override;

 private:
  Resolver resolver_;
};

}  // namespace vlm::services
