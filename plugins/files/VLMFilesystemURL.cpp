#include "plugins/files/VLMFilesystemURL.h"

namespace {

constexpr std::string_view kFileScheme = "vlmfile";
constexpr std::string_view kAssetsScheme = "assets-library";

// The scheme as written: URL lower-cases schemes, but a filesystem URL is
// recognised only by its exact, lower-case spelling.
bool hasScheme(const vlm::URL& url, std::string_view scheme) {
  const std::string& text = url.absoluteString();
  return text.size() > scheme.size() && text.compare(0, scheme.size(), scheme) == 0 && text[scheme.size()] == ':';
}

struct RawParts {
  std::string host;
  std::string path;  // percent-decoded
  std::optional<std::string> query;  // as written
};

// Host, decoded path and escaped query of a "vlmfile" URL with the host
// "localhost"; nullopt for anything else, for an empty path, and for a path
// that does not decode (a bad escape, or an escaped NUL, which would cut the
// path short at the file system).
std::optional<RawParts> localhostParts(const vlm::URL& url) {
  if (!hasScheme(url, kFileScheme)) return std::nullopt;
  auto decoded = vlm::percentDecode(url.encodedPath());
  if (!decoded || url.host() != "localhost" || decoded->empty()) return std::nullopt;
  RawParts parts;
  parts.host = url.host();
  parts.path = std::move(*decoded);
  if (url.hasQuery()) parts.query = url.query();
  return parts;
}

}  // namespace

VLMFilesystemURL VLMFilesystemURL::fileSystemURLWithString(std::string_view text) {
  if (auto url = vlm::URL::parse(text)) return fileSystemURLWithURL(*url);
  return VLMFilesystemURL();
}

VLMFilesystemURL VLMFilesystemURL::fileSystemURLWithURL(const vlm::URL& url) {
  VLMFilesystemURL result;
  result.url_ = url;
  result.fileSystemName_ = filesystemNameForLocalURI(url);
  result.fullPath_ = fullPathForLocalURI(url);
  return result;
}

std::optional<std::string> VLMFilesystemURL::filesystemNameForLocalURI(const vlm::URL& url) {
  if (auto parts = localhostParts(url)) {
    // The first non-empty segment: path components collapse repeated "/".
    const std::string& path = parts->path;
    std::size_t start = path.find_first_not_of('/');
    if (start == std::string::npos) return std::nullopt;
    std::size_t end = path.find('/', start);
    return path.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  if (hasScheme(url, kAssetsScheme)) return std::string(kAssetsScheme);
  return std::nullopt;
}

std::optional<std::string> VLMFilesystemURL::fullPathForLocalURI(const vlm::URL& url) {
  if (auto parts = localhostParts(url)) {
    std::string path = parts->path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (parts->query) path += "?" + *parts->query;
    const std::size_t slash = path.find('/', 1);
    return slash == std::string::npos ? std::string() : path.substr(slash);
  }
  if (hasScheme(url, kAssetsScheme)) {
    // From the second "/" after the scheme: "assets-library:/" is 16 characters.
    constexpr std::size_t kSkip = kAssetsScheme.size() + 2;
    const std::string& text = url.absoluteString();
    if (text.size() < kSkip) return std::nullopt;
    return text.substr(kSkip);
  }
  return std::nullopt;
}

std::string VLMFilesystemURL::absoluteURL() const {
  return "vlmfile://localhost/" + fileSystemName_.value_or("") + fullPath_.value_or("");
}
