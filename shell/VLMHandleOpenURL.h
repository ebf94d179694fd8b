#pragma once
// Hands URLs the application was opened with to the page's handleOpenURL(),
// holding the last one back until the first page has loaded.
#include <optional>

#include "platform/runtime/URL.h"
#include "shell/VLMPlugin.h"

class VLMHandleOpenURL : public VLMNamedPlugin<VLMHandleOpenURL> {
 public:
  static constexpr const char* kClassName = "VLMHandleOpenURL";

  void pluginInitialize() override;
  void applicationLaunchedWithUrl(const vlm::URL& url);
  void applicationPageDidLoad();
  void processOpenUrl(const vlm::URL& url, bool pageLoaded);

  const std::optional<vlm::URL>& url() const { return url_; }
  bool pageLoaded() const { return pageLoaded_; }

 private:
  std::optional<vlm::URL> url_;
  bool pageLoaded_ = false;
};
