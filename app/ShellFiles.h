#pragma once
// Files the shell ships beside its binary: velum.js, the new-app template and
// the default icon. An installed velum finds them under PREFIX/share/velum
// (its binary being PREFIX/bin/velum); a velum run from its build tree finds
// them in the source tree it was built from.
#include <optional>
#include <string>

// `sourcePath` is relative to the source tree, `installedPath` to
// PREFIX/share/velum. nullopt when neither exists.
std::optional<std::string> findShellFile(const std::string& sourcePath, const std::string& installedPath);
