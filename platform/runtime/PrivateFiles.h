#pragma once
// Files a plugin makes for the page in a folder of its own below the
// sandbox's tmp/: the folder is the owner's alone (0700), each file is
// created anew (O_EXCL, 0600), so no other process can place or predict one,
// and clearing touches only the folder's own top level.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/Json.h"

namespace vlm {

// <Sandbox::temporary()>/<name>, made if missing and set to 0700; "" when it
// cannot be made or is not a folder of ours.
std::string privateTemporaryFolder(const std::string& name);

// Writes `data` to the first of folder/nameFor(1), folder/nameFor(2), ...
// that does not exist yet. The path, or "" with `error` (the system's text).
std::string writeNewFile(const std::string& folder, const std::function<std::string(unsigned)>& nameFor,
                         const Bytes& data, std::string& error);

// The whole content of a regular file; nullopt with `error` when it cannot be read.
std::optional<Bytes> readWholeFile(const std::string& path, std::string& error);

// Removes the regular files directly in `folder` whose names begin with
// `prefix`. Answers the ones that could not be removed, with the reason.
std::vector<std::pair<std::string, std::string>> removeFilesWithPrefix(const std::string& folder,
                                                                       const std::string& prefix);

}  // namespace vlm
