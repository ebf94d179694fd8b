#include "webview/VLMURLSchemeHandler.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <array>
#include <vector>

#include "platform/runtime/Bundle.h"
#include "platform/runtime/MimeTypes.h"
#include "shell/VLMPlugin.h"
#include "shell/VLMViewController.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/URL.h"

namespace {

constexpr std::array<std::string_view, 11> kMediaExtensions = {"m4v", "mov", "mp4", "aac",  "ac3", "aiff",
                                                               "au",  "flac", "m4a", "mp3", "wav"};

// Same rule as vlm::URL::pathExtension, applied to a decoded path.
std::string_view extensionOfPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return {};
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return last.substr(dot + 1);
}

// The segments of a relative path with "." and ".." applied, or nullopt when
// a ".." would climb above where the path starts.
std::optional<std::vector<std::string_view>> normalizedSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  return segments;
}

std::string joined(std::string_view base, const std::vector<std::string_view>& segments) {
  std::string out(base);
  for (const auto segment : segments) {
    out.push_back('/');
    out.append(segment);
  }
  return out;
}

// The start page as a file path relative to the web folder: it is written as
// a URL in config.xml, so its query and fragment are dropped and it is decoded.
std::string startPagePath(std::string_view startPage) {
  std::string page(startPage.substr(0, startPage.find_first_of("?#")));
  return vlm::percentDecode(page).value_or(page);
}

// The whole content of a regular file, or nullopt. Other kinds of file
// (folders, devices, pipes) are never read: they would fail, block or never end.
std::optional<Bytes> readFile(const std::string& path, bool media) {
  GStatBuf info;
  if (g_stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (media) {
    // Large media reads are cheaper mapped; the bytes are copied out before
    // the mapping goes, since the task keeps its own buffer.
    if (GMappedFile* mapped = g_mapped_file_new(path.c_str(), FALSE, nullptr)) {
      const auto* start = reinterpret_cast<const uint8_t*>(g_mapped_file_get_contents(mapped));
      const gsize length = g_mapped_file_get_length(mapped);
      std::optional<Bytes> bytes;
      if (start && length > 0) bytes.emplace(start, start + length);
      g_mapped_file_unref(mapped);
      if (bytes) return bytes;
    }
  }
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return std::nullopt;
  Bytes bytes(reinterpret_cast<const uint8_t*>(contents), reinterpret_cast<const uint8_t*>(contents) + length);
  g_free(contents);
  return bytes;
}

}  // namespace

VLMURLSchemeHandler::VLMURLSchemeHandler(std::weak_ptr<VLMViewController> viewController)
    : viewController_(std::move(viewController)) {}

std::string VLMURLSchemeHandler::getMimeType(std::string_view extension) {
  if (extension.empty()) return "text/html";
  std::string type = vlm::mimeTypeForExtension(extension);
  return type.empty() ? "application/octet-stream" : type;
}

bool VLMURLSchemeHandler::isMediaExtension(std::string_view extension) {
  const std::string lower = vlm::asciiLowercase(extension);
  for (const auto media : kMediaExtensions) {
    if (lower == media) return true;
  }
  return false;
}

std::optional<std::string> VLMURLSchemeHandler::writtenPath(const vlm::URL& url) {
  // vlm::URL::path() has its dot segments resolved, clamped at the root, which
  // would hide a request that tries to climb out.
  std::string_view text = url.absoluteString();
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  text.remove_prefix(colon + 1);
  text = text.substr(0, text.find_first_of("?#"));
  if (text.starts_with("//")) {
    const auto slash = text.find('/', 2);
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  return vlm::percentDecode(text);
}

std::optional<std::string> VLMURLSchemeHandler::filePathForRequestPath(std::string_view requestPath,
                                                                       std::string_view wwwPath,
                                                                       std::string_view startPage) {
  if (requestPath.find('\0') != std::string_view::npos) return std::nullopt;

  if (requestPath.starts_with(kAppFilePrefix)) {
    std::string path;
    for (std::size_t at = 0; at < requestPath.size();) {
      const auto next = requestPath.find(kAppFilePrefix, at);
      path.append(requestPath.substr(at, next - at));
      if (next == std::string_view::npos) break;
      at = next + kAppFilePrefix.size();
    }
    if (path.empty()) return std::nullopt;
    return path;
  }

  // A request that climbs out of the web folder is refused before anything
  // else, so no spelling of ".." reaches a file outside it. The path is
  // already percent-decoded, so "%2e%2e" and "..%2f" arrive here as "..".
  auto segments = normalizedSegments(requestPath);
  if (!segments) return std::nullopt;

  if (segments->empty() || extensionOfPath(requestPath).empty()) {
    const std::string page = startPagePath(startPage);
    auto pageSegments = normalizedSegments(page);
    if (!pageSegments || pageSegments->empty() || page.find('\0') != std::string::npos) return std::nullopt;
    return joined(wwwPath, *pageSegments);
  }
  std::string path = joined(wwwPath, *segments);
  // "/name.ext/" names a folder, never the file "name.ext".
  if (requestPath.back() == '/') path.push_back('/');
  return path;
}

void VLMURLSchemeHandler::startURLSchemeTask(vlm::ui::WebView&, std::shared_ptr<vlm::ui::URLSchemeTask> task) {
  if (!task) return;
  auto controller = viewController_.lock();
  const vlm::URL& url = task->request().url;

  std::optional<std::string> filePath;
  if (controller) {
    // A snapshot: a plugin may register others while it is asked.
    const auto plugins = controller->pluginObjects().entries();
    for (const auto& [className, plugin] : plugins) {
      if (!plugin) continue;
      schemePlugin_ = plugin;
      const auto taken = plugin->overrideSchemeTask(task);
      if (taken && *taken) return;
    }

    const auto& appScheme = controller->appScheme();
    const auto wwwPath = vlm::Bundle::mainBundle().pathForResource(controller->wwwFolderName());
    // Another scheme would name the web folder itself, which never reads as a file.
    if (appScheme && url.scheme() == *appScheme) {
      const auto requestPath = writtenPath(url);
      if (requestPath && (requestPath->starts_with(kAppFilePrefix) || wwwPath)) {
        filePath = filePathForRequestPath(*requestPath, wwwPath.value_or(""), controller->startPage());
      }
    }
  }

  const std::string extension = url.pathExtension();
  const bool media = isMediaExtension(extension);
  const std::optional<Bytes> data = filePath ? readFile(*filePath, media) : std::nullopt;

  vlm::ui::URLSchemeResponse response;
  response.url = vlm::URL::parse(url.absoluteString()).value_or(url);
  response.mimeType = getMimeType(extension);
  if (data && media) {
    response.isHTTP = false;
    response.statusCode = 200;
    response.expectedContentLength = static_cast<long long>(data->size());
  } else {
    response.isHTTP = true;
    response.statusCode = data ? 200 : 404;
    response.headers = {{"Content-Type", response.mimeType}, {"Cache-Control", "no-cache"}};
  }
  task->didReceiveResponse(response);
  if (data && !data->empty()) task->didReceiveData(*data);
  task->didFinish();
}

void VLMURLSchemeHandler::stopURLSchemeTask(vlm::ui::WebView&, std::shared_ptr<vlm::ui::URLSchemeTask> task) {
  if (auto plugin = schemePlugin_.lock()) plugin->stopSchemeTask(task);
}
