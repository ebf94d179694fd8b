/*
 * Looks for a shipped file first in the share folder next to the running binary's own bin folder,
 * then in the source tree whose path was fixed at build time.
 */
#include "app/ShellFiles.h"

#include <filesystem>

namespace fs = std::filesystem;

std::optional<std::string> findShellFile(const std::string& sourcePath, const std::string& installedPath) {
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = executable.parent_path().parent_path() / "share" / "velum" / installedPath;
    if (fs::exists(installed, ec)) return installed.string();
  }
  const fs::path source = fs::path(VELUM_SOURCE_DIR) / sourcePath;
  if (fs::exists(source, ec)) return source.string();
  return std::nullopt;
}
