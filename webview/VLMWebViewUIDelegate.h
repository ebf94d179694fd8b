#pragma once
// The web view's UI delegate: turns the page's alert, confirm and prompt into
// native modal dialogs and decides what a new window (window.open, a link with
// target="_blank") becomes: a separate web view over the current screen, or
// the same page loaded in the requesting web view.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/View.h"
#include "platform/ui/WebView.h"

class VLMViewController;

class VLMWebViewUIDelegate : public vlm::ui::UIDelegate {
 public:
  // `title` heads every dialog; `viewController` is the root view controller
  // that presents dialogs and new windows (held weakly: it owns the engine,
  // which owns this delegate).
  VLMWebViewUIDelegate(std::string title, bool allowNewWindows, std::weak_ptr<VLMViewController> viewController);

  void runJavaScriptAlertPanel(vlm::ui::WebView& webView, const std::string& message,
                               std::function<void()> completion) override;
  void runJavaScriptConfirmPanel(vlm::ui::WebView& webView, const std::string& message,
                                 std::function<void(bool)> completion) override;
  void runJavaScriptTextInputPanel(vlm::ui::WebView& webView, const std::string& prompt, const std::string& defaultText,
                                   std::function<void(std::optional<std::string>)> completion) override;
  std::shared_ptr<vlm::ui::WebView> createWebView(vlm::ui::WebView& webView,
                                                  const vlm::ui::NavigationAction& action) override;
  void webViewDidClose(vlm::ui::WebView& webView) override;

  // The bundle's text for `key` ("OK", "Cancel"): the value in the bundle's
  // top-level Localizable.strings, or the key itself when there is none.
  // Desktop bundles carry no per-language folders, so one table serves.
  static std::string localizedString(const std::string& key);

  // One controller per open new-window web view, oldest first.
  std::vector<std::shared_ptr<vlm::ui::ViewController>> windows;
  bool allowNewWindows = false;
  std::string title;

 private:
  std::weak_ptr<VLMViewController> viewController_;
};
