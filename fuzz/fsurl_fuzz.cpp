// Feeds arbitrary text through filesystem URL parsing and path
// normalisation: whatever comes in, the platform path a URL names must stay
// inside its filesystem's root, and normalised paths never step back up.
//
// The fuzz build links only the bridge libraries, so the two files under test
// are compiled into this target directly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugins/files/VLMFilesystemURL.cpp"
#include "plugins/files/VLMLocalFilesystem.cpp"

namespace {

constexpr std::string_view kRoot = "/sandbox/Documents";

void fail(const char* what, std::string_view input, const std::string& got) {
  std::fprintf(stderr, "%s: input [%.*s] gave [%s]\n", what, static_cast<int>(input.size()), input.data(), got.c_str());
  std::abort();
}

bool hasDotDot(std::string_view path) {
  while (!path.empty()) {
    const auto slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

void checkInside(const VLMLocalFilesystem& fileSystem, const std::string& fullPath, std::string_view input) {
  const std::string path = fileSystem.filesystemPathForFullPath(fullPath);
  const bool inside = path == kRoot || (path.size() > kRoot.size() && path.starts_with(kRoot) && path[kRoot.size()] == '/');
  if (!inside || hasDotDot(path) || path.find('\0') != std::string::npos) fail("escaped the root", input, path);
  if (!fileSystem.fullPathForFileSystemPath(path)) fail("own path not inside", input, path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  VLMLocalFilesystem fileSystem("persistent", std::string(kRoot));

  const std::string normalised = VLMLocalFilesystem::normalizePath(input);
  if (hasDotDot(normalised)) fail("normalisation kept ..", input, normalised);
  if (!input.empty() && input.front() == '/' && (normalised.empty() || normalised.front() != '/'))
    fail("normalisation lost the leading /", input, normalised);
  checkInside(fileSystem, std::string(input), input);

  for (const std::string& text : {std::string(input), "vlmfile://localhost/persistent/" + std::string(input)}) {
    const auto url = VLMFilesystemURL::fileSystemURLWithString(text);
    if (url.fileSystemName().has_value() != url.fullPath().has_value() && url.fileSystemName())
      fail("a name without a full path", input, *url.fileSystemName());
    if (url.fullPath()) {
      if (!url.fullPath()->empty() && url.fullPath()->front() != '/') fail("full path without /", input, *url.fullPath());
      checkInside(fileSystem, *url.fullPath(), input);
      // Back into a URL and parsed again, the path still stays inside.
      if (auto again = fileSystem.URLforFullPath(url.fullPath()); again && again->fullPath())
        checkInside(fileSystem, *again->fullPath(), input);
    }
    (void)url.absoluteURL();
  }
  return 0;
}
