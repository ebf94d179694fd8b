#pragma once
// Names a file or directory of one of the file plugin's filesystems:
// "vlmfile://localhost/<filesystem name><full path>", or a photo-library item
// "assets-library://asset/...?id=...&ext=...".
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/URL.h"

class VLMFilesystemURL {
 public:
  // Parsing never fails: text that is not a URL, or a URL of another scheme,
  // gives a value whose name and full path are both unset.
  static VLMFilesystemURL fileSystemURLWithString(std::string_view text);
  static VLMFilesystemURL fileSystemURLWithURL(const vlm::URL& url);

  // The two halves of the parse; nullopt when the URL is not a filesystem URL.
  static std::optional<std::string> filesystemNameForLocalURI(const vlm::URL& url);
  static std::optional<std::string> fullPathForLocalURI(const vlm::URL& url);

  // "vlmfile://localhost/" + name + full path, nothing escaped.
  std::string absoluteURL() const;

  const std::optional<vlm::URL>& url() const { return url_; }
  const std::optional<std::string>& fileSystemName() const { return fileSystemName_; }
  // Begins with "/"; empty for a filesystem's root; a query follows after "?".
  const std::optional<std::string>& fullPath() const { return fullPath_; }

 private:
  VLMFilesystemURL() = default;

  std::optional<vlm::URL> url_;
  std::optional<std::string> fileSystemName_;
  std::optional<std::string> fullPath_;
};
