/*
 * Shows one web page in a browser window and reports to JavaScript when its first load finishes
 * and when it closes. open checks the URL, builds window and web view and answers at once; the two
 * later reports go to the callback ids that onLoad and onClose stored. A non-null window_ marks an
 * open sheet, and the closing paths test it before they act. The close button and a URL handed
 * over from the sheet both end in sheetDidFinish, while termination goes straight to dropSheet and
 * sends no close result.
 */
#include "plugins/browser/BrowserPlugin.h"

#include "platform/runtime/Bundle.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Text.h"
#include "platform/ui/Application.h"
#include "plugins/browser/VLMInAppBrowserLayout.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMPluginResult.h"
#include "shell/VLMViewController.h"

namespace {

vlm::ui::URLRequest requestFor(const vlm::URL& url) {
  vlm::ui::URLRequest request;
  request.url = url;
  return request;
}

// The scheme is compared in lower case, so "HTTPS" passes like "https".
bool isWebURL(const vlm::URL& url) {
  const std::string scheme = vlm::asciiLowercase(url.scheme());
  return scheme == "http" || scheme == "https";
}

}  // namespace

const VLMActionTable& BrowserPlugin::actions() const {
  static const VLMActionTable table = VLMActionTable::of<BrowserPlugin>({
      {"ready", &BrowserPlugin::ready},
      {"open", &BrowserPlugin::open},
      {"onLoad", &BrowserPlugin::onLoad},
      {"onClose", &BrowserPlugin::onClose},
  });
  return table;
}

void BrowserPlugin::ready(const VLMInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  auto controller = viewController();
  if (!delegate || !command.callbackId()) return;
  // A missing controller counts as no browser windows: the caller gets an error result instead of
  // waiting for an answer.
  const bool available = controller && controller->platform().hasBrowserWindows();
  delegate->sendPluginResult(available ? VLMPluginResult::resultWithStatus(VLMCommandStatus::OK)
                                       : VLMPluginResult::resultWithStatusMessageAsString(
                                             VLMCommandStatus::Error, "SFSafariViewController is not available"),
                             *command.callbackId());
}

void BrowserPlugin::open(const VLMInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  auto controller = viewController();
  if (!delegate || !controller) return;
  // Captures by reference, so it may only be used during this call. Without a callback id the
  // command still does its work and the answer is dropped.
  auto answer = [&](VLMPluginResult::Ptr result) {
    if (command.callbackId()) delegate->sendPluginResult(result, *command.callbackId());
  };
  auto error = [&](const char* text) {
    answer(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error, text));
  };
  // Tested before the arguments, so a second open leaves the sheet on screen as it is.
  if (window_) return error("only single browser is allowed");
  const Json argument = command.argumentAtIndex(0);
  if (!argument.is_string() || argument.get_ref<const std::string&>().empty()) return error("url can't be empty");
  const auto url = vlm::URL::parse(argument.get_ref<const std::string&>());
  if (!url || !isWebURL(*url)) return error("only http and https URLs can be opened");
  // Reader mode ("readerMode" of argument 1) is accepted; the desktop's web
  // view has no reader view, so the page opens as it is.

  vlm::ui::Platform& platform = controller->platform();
  // Assigned before the null test: a failed creation leaves window_ empty, and a later open can
  // try again.
  window_ = platform.makeBrowserWindow(vlm::Bundle::mainBundle().displayName().value_or("Velum"));
  if (!window_) return error("SFSafariViewController is not available");
  // A page of the web, not the app: no script channel, no user scripts, no app scheme.
  vlm::ui::WebViewConfiguration configuration;
  configuration.processPool = platform.sharedProcessPool();
  webView_ = platform.makeWebView(window_->bounds(), configuration);
  webView_->setNavigationDelegate(std::static_pointer_cast<BrowserPlugin>(shared_from_this()));
  // The plugin outlives its sheets, so the flag is cleared for each one; otherwise a second sheet
  // would never report its first load.
  initialLoadDone_ = false;
  window_->setWebView(webView_);
  VLMInAppBrowserOptions options;
  options.hidenavigationbuttons = true;
  options.location = false;
  window_->setToolbarItems(toolbarItems(options));
  window_->setToolbarStyle(std::nullopt, false);
  // With the toolbar at the top and no location line, a window 600 high gives the web view y = 44
  // and a height of 556.
  window_->setLayout(browserLayout(window_->bounds(), true, true, false));
  // The handler is stored in a window this plugin owns. A strong pointer here would close a cycle
  // and keep both alive.
  std::weak_ptr<BrowserPlugin> weak = std::static_pointer_cast<BrowserPlugin>(shared_from_this());
  window_->onItemActivated = [weak](vlm::ui::ToolbarItem::Kind kind) {
    if (kind != vlm::ui::ToolbarItem::Kind::Close) return;
    if (auto self = weak.lock()) self->sheetDidFinish();
  };
  webView_->loadRequest(requestFor(*url));
  window_->present();
  // Says that the sheet was presented, not that the page loaded; that comes through the onLoad
  // callback.
  answer(VLMPluginResult::resultWithStatus(VLMCommandStatus::OK));
}

// Each call replaces the id stored before, and a command without an id clears it.
void BrowserPlugin::onLoad(const VLMInvokedUrlCommand& command) { loadCallbackId_ = command.callbackId(); }
void BrowserPlugin::onClose(const VLMInvokedUrlCommand& command) { closeCallbackId_ = command.callbackId(); }

void BrowserPlugin::decidePolicyForNavigationAction(vlm::ui::WebView&, const vlm::ui::NavigationAction& action,
                                                    std::function<void(bool allow)> decisionHandler) {
  const auto& url = action.request.url;
  if (isWebURL(url)) return decisionHandler(true);
  // The web view gets its answer before the URL is passed on, because the app's handling of that
  // URL can close this very sheet.
  decisionHandler(false);
  // A scheme of an application (the app's own, say) goes back to the app,
  // whose open-URL handling takes it and closes the sheet; the web view's
  // own schemes (file, data, about, ...) go nowhere.
  auto controller = viewController();
  if (!controller || controller->platform().handlesURLScheme(vlm::asciiLowercase(url.scheme()))) return;
  if (auto* application = vlm::ui::Application::shared())
    application->openURL(url, Json{{"sourceApplication", kBrowserSheetSourceApplication}});
}

void BrowserPlugin::didFinishNavigation(vlm::ui::WebView&) {
  // Links followed inside the sheet finish here too, but only the first load is reported.
  if (initialLoadDone_) return;
  initialLoadDone_ = true;
  didCompleteInitialLoad();
}

void BrowserPlugin::didCompleteInitialLoad() {
  auto delegate = commandDelegate();
  if (delegate && loadCallbackId_)
    delegate->sendPluginResult(VLMPluginResult::resultWithStatus(VLMCommandStatus::OK), *loadCallbackId_);
}

void BrowserPlugin::sheetDidFinish() {
  // Makes closing idempotent: a second call finds no window and sends no second result.
  if (!window_) return;
  // The sheet goes before the result is sent, so an open that follows the close report finds
  // window_ empty and is accepted.
  dropSheet();
  auto delegate = commandDelegate();
  if (delegate && closeCallbackId_)
    delegate->sendPluginResult(VLMPluginResult::resultWithStatus(VLMCommandStatus::OK), *closeCallbackId_);
}

void BrowserPlugin::dropSheet() {
  if (webView_) {
    webView_->stopLoading();
    webView_->setNavigationDelegate({});
  }
  if (window_) {
    window_->onItemActivated = nullptr;
    window_->dismiss();
  }
  // The window may be the caller of this (a tap): it goes on a later turn.
  vlm::dispatchToMain([window = std::move(window_), webView = std::move(webView_)] {});
  // The move has already emptied both pointers; sheetOpen is false from here on even though the
  // window object lives until the later turn.
  window_.reset();
  webView_.reset();
}

void BrowserPlugin::handleOpenURLWithApplicationSourceAndAnnotation(const Json& info) {
  if (!info.is_object() || !window_) return;
  const auto source = info.find("sourceApplication");
  const auto url = info.find("url");
  if (source == info.end() || url == info.end() || !url->is_string() || !vlm::URL::parse(url->get<std::string>()))
    return;
  // Compared as JSON, so a source that is not a string is simply unequal. URLs from other sources
  // leave the sheet open.
  if (*source != kBrowserSheetSourceApplication) return;
  sheetDidFinish();
}

void BrowserPlugin::onAppTerminate() {
  // Drops the sheet without sending a result to the onClose callback.
  if (window_) dropSheet();
}

void BrowserPlugin::dispose() {
  onAppTerminate();
  VLMPlugin::dispose();
}
