#pragma once
// Serves the app scheme (app://localhost/...): lets plugins take a request
// over, else answers it from the web folder of the bundle, or from any
// absolute path named after the "/_app_file_" marker.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/WebView.h"

class VLMPlugin;
class VLMViewController;

class VLMURLSchemeHandler : public vlm::ui::URLSchemeHandler {
 public:
  // The prefix of a request path that names an absolute file path.
  static constexpr std::string_view kAppFilePrefix = "/_app_file_";

  // The view controller owns the engine that keeps this handler, so it is
  // held weakly to keep that ownership free of cycles.
  explicit VLMURLSchemeHandler(std::weak_ptr<VLMViewController> viewController);

  void startURLSchemeTask(vlm::ui::WebView& webView, std::shared_ptr<vlm::ui::URLSchemeTask> task) override;
  void stopURLSchemeTask(vlm::ui::WebView& webView, std::shared_ptr<vlm::ui::URLSchemeTask> task) override;

  // "text/html" for no extension, the table's type, else "application/octet-stream".
  static std::string getMimeType(std::string_view extension);
  static bool isMediaExtension(std::string_view extension);

  // The file a request path (percent-decoded) of the app scheme names, or
  // nullopt when it names none: it climbs out of `wwwPath`, or holds a NUL.
  // Paths with the marker prefix name file system paths and are not confined.
  static std::optional<std::string> filePathForRequestPath(std::string_view requestPath, std::string_view wwwPath,
                                                           std::string_view startPage);

  // The percent-decoded path exactly as the request URL wrote it, dot
  // segments kept; nullopt when it does not decode or decodes to a NUL.
  static std::optional<std::string> writtenPath(const vlm::URL& url);

  // The plugin consulted last for a request, whether or not it took it.
  std::shared_ptr<VLMPlugin> schemePlugin() const { return schemePlugin_.lock(); }

 private:
  std::weak_ptr<VLMViewController> viewController_;
  std::weak_ptr<VLMPlugin> schemePlugin_;
};
