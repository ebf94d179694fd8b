#include "webview/VLMWebViewUIDelegate.h"

#include <algorithm>

#include "platform/runtime/Bundle.h"
#include "platform/runtime/StringsFile.h"
#include "platform/ui/Application.h"
#include "shell/VLMViewController.h"

namespace {

// A plain screen whose view is a web view opened as a new window. The base
// class would make an empty view; this one shows the web view it was given.
class VLMWebViewWindowController : public vlm::ui::ViewController {
 public:
  VLMWebViewWindowController(vlm::ui::ViewFactory& factory, std::shared_ptr<vlm::ui::WebView> webView)
      : vlm::ui::ViewController(factory), webView_(std::move(webView)) {}
  void loadView() override { setView(webView_); }

 private:
  std::shared_ptr<vlm::ui::WebView> webView_;
};

}  // namespace

VLMWebViewUIDelegate::VLMWebViewUIDelegate(std::string title, bool allowNewWindows,
                                           std::weak_ptr<VLMViewController> viewController)
    : allowNewWindows(allowNewWindows), title(std::move(title)), viewController_(std::move(viewController)) {}

std::string VLMWebViewUIDelegate::localizedString(const std::string& key) {
  auto path = vlm::Bundle::mainBundle().pathForResource("Localizable", "strings");
  if (!path) return key;
  return vlm::lookupStringsFile(*path, key).value_or(key);
}

// ---- dialogs ----
// The platform calls an alert's completion before the dialog goes away, so
// the page gets its answer first and the dialog is dismissed after it. With
// the root view controller gone there is nothing to show a dialog over: the
// page gets the answer of a dismissed dialog at once instead of waiting forever.

void VLMWebViewUIDelegate::runJavaScriptAlertPanel(vlm::ui::WebView&, const std::string& message,
                                                   std::function<void()> completion) {
  auto controller = viewController_.lock();
  if (!controller) return completion();
  controller->platform().presentAlert(
      {title, message, {localizedString("OK")}, std::nullopt,
       [completion = std::move(completion)](std::size_t, std::string) { completion(); }});
}

void VLMWebViewUIDelegate::runJavaScriptConfirmPanel(vlm::ui::WebView&, const std::string& message,
                                                     std::function<void(bool)> completion) {
  auto controller = viewController_.lock();
  if (!controller) return completion(false);
  controller->platform().presentAlert(
      {title, message, {localizedString("OK"), localizedString("Cancel")}, std::nullopt,
       [completion = std::move(completion)](std::size_t button, std::string) { completion(button == 0); }});
}

void VLMWebViewUIDelegate::runJavaScriptTextInputPanel(vlm::ui::WebView&, const std::string& prompt,
                                                       const std::string& defaultText,
                                                       std::function<void(std::optional<std::string>)> completion) {
  auto controller = viewController_.lock();
  if (!controller) return completion(std::nullopt);
  controller->platform().presentAlert(
      {title, prompt, {localizedString("OK"), localizedString("Cancel")}, defaultText,
       [completion = std::move(completion)](std::size_t button, std::string text) {
         if (button == 0)
           completion(std::move(text));
         else
           completion(std::nullopt);
       }});
}

// ---- new windows ----

std::shared_ptr<vlm::ui::WebView> VLMWebViewUIDelegate::createWebView(vlm::ui::WebView& webView,
                                                                      const vlm::ui::NavigationAction& action) {
  // A navigation aimed at the main frame replaces the page itself; there is
  // no window to make.
  if (action.targetsMainFrame) return nullptr;
  if (!allowNewWindows) {
    webView.loadRequest(action.request);
    return nullptr;
  }
  auto controller = viewController_.lock();
  if (!controller) return nullptr;
  // Made here, synchronously: the backend needs the new view while it is
  // still asking, so it shares the opener's web process.
  auto created = controller->platform().makeWebView(webView.frame(), webView.configuration());
  if (!created) return nullptr;
  created->setUIDelegate(webView.uiDelegate());
  created->setNavigationDelegate(webView.navigationDelegate());
  auto window = std::make_shared<VLMWebViewWindowController>(controller->platform(), created);
  windows.push_back(window);
  controller->presentViewController(window, true);
  return created;
}

void VLMWebViewUIDelegate::webViewDidClose(vlm::ui::WebView& webView) {
  auto found = std::find_if(windows.begin(), windows.end(), [&](const auto& window) {
    return window->isViewLoaded() && window->view().get() == &webView;
  });
  if (found == windows.end()) return;
  auto window = *found;
  windows.erase(found);
  if (auto controller = viewController_.lock()) controller->dismissViewController(window, true);
}
