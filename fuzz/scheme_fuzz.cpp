// Feeds arbitrary request paths (and start pages) through the app scheme's
// path mapping: whatever comes in, the file it names must lie inside the web
// folder unless the path used the "/_app_file_" marker.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/runtime/URL.h"
#include "webview/VLMURLSchemeHandler.h"

namespace {

constexpr std::string_view kWebFolder = "/bundle/www";

void check(std::string_view requestPath, std::string_view startPage) {
  const auto path = VLMURLSchemeHandler::filePathForRequestPath(requestPath, kWebFolder, startPage);
  if (!path || requestPath.starts_with(VLMURLSchemeHandler::kAppFilePrefix)) return;

  bool inside = path->size() > kWebFolder.size() + 1 && path->starts_with(kWebFolder) && (*path)[kWebFolder.size()] == '/';
  // No segment after the web folder may step back up.
  std::string_view rest = std::string_view(*path).substr(kWebFolder.size() + 1);
  while (inside && !rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == ".." || segment == "." || (segment.empty() && slash != std::string_view::npos)) inside = false;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  if (!inside || path->find('\0') != std::string::npos) {
    std::fprintf(stderr, "escaped the web folder: request [%.*s] start [%.*s] -> [%s]\n",
                 static_cast<int>(requestPath.size()), requestPath.data(), static_cast<int>(startPage.size()),
                 startPage.data(), path->c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // "start page\nrequest path"; without a newline the whole input is the path.
  std::string_view startPage = "index.html", requestPath = input;
  if (const auto newline = input.find('\n'); newline != std::string_view::npos) {
    startPage = input.substr(0, newline);
    requestPath = input.substr(newline + 1);
  }
  check(requestPath, startPage);

  // The same text as a request URL, decoded as the handler sees it.
  if (auto url = vlm::URL::parse("app://localhost/" + std::string(requestPath))) {
    if (auto written = VLMURLSchemeHandler::writtenPath(*url)) check(*written, startPage);
    VLMURLSchemeHandler::getMimeType(url->pathExtension());
    VLMURLSchemeHandler::isMediaExtension(url->pathExtension());
  }
  return 0;
}
