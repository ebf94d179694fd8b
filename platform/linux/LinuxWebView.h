#pragma once
// Backend-internal: the WebKitGTK web view and the shared web context.
// Included only by the backend's own .cpp files.
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/GObjectPtr.h"
#include "platform/ui/WebView.h"

namespace vlm::linux_backend {

// One web context and one network session, shared by every web view so they
// share web processes, cookies and storage.
class WebProcessPool : public vlm::ui::ProcessPool {
 public:
  // An empty `dataDirectory` gives an ephemeral session.
  explicit WebProcessPool(const std::string& dataDirectory);

  WebKitWebContext* context() const { return context_.get(); }
  WebKitNetworkSession* session() const { return session_.get(); }

  // Registers `scheme` with the context the first time it is asked for;
  // requests are routed to the web view they come from.
  void registerScheme(const std::string& scheme);

  // Lets a WebDriver (WebKitWebDriver, which starts the shell with
  // --automation) drive the views made after this call. The first browsing
  // context the driver asks for is the app's first view; later ones get a
  // view of their own in a new window. `sessionEnded` runs when the driver's
  // session goes away or the driver closes the app's window. Only before the
  // first web view is made.
  void allowAutomation(std::string applicationName, std::string version, std::function<void()> sessionEnded);
  bool automationAllowed() const { return automation_ != nullptr; }
  // Called for every top-level view the pool's web views make.
  void viewCreated(WebKitWebView* view);

  struct Automation;

 private:
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitNetworkSession> session_;
  std::set<std::string> schemes_;
  std::shared_ptr<Automation> automation_;
};

std::shared_ptr<vlm::ui::WebView> makeLinuxWebView(const std::shared_ptr<WebProcessPool>& pool, vlm::ui::Rect frame,
                                                   const vlm::ui::WebViewConfiguration& configuration);

}  // namespace vlm::linux_backend
