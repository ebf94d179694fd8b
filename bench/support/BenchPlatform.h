/*
 * Stands in for the UI platform so that code under benchmark can build windows and web views
 * without a display. BenchPlatform creates the objects and keeps a pointer to the latest web view,
 * through which a benchmark reads the scripts sent to it. Completions from scripts, cookies and
 * data removal are posted with dispatchToMain rather than called in place, so a benchmark that
 * waits for one must let the main loop run.
 */
#pragma once
// A platform with nothing on screen for the in-process benchmarks: views keep
// their state, and the web view only records what it is asked to evaluate.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/WebView.h"

namespace vlm::bench {

// Keeps the last evaluated script so a benchmark can hand it to DoNotOptimize;
// the completion comes on a later main-loop turn, as with the real web view.
class BenchWebView : public vlm::ui::WebView {
 public:
  BenchWebView(vlm::ui::Rect frame, vlm::ui::WebViewConfiguration configuration)
      : vlm::ui::WebView(frame), configuration_(std::move(configuration)) {}

  std::string lastScript;
  std::size_t evaluations = 0;
  // Sees every evaluated script (a bench may count the answers it cares about).
  std::function<void(const std::string&)> onEvaluate;

  // Loading and navigation do nothing, which is why URL() and title() stay empty whatever was
  // requested.
  void loadRequest(const vlm::ui::URLRequest&) override {}
  void loadFileURL(const vlm::URL&, const vlm::URL&) override {}
  void loadHTMLString(const std::string&, const std::optional<vlm::URL>&) override {}
  void reload() override {}
  void stopLoading() override {}
  void goBack() override {}
  void goForward() override {}
  void evaluateJavaScript(const std::string& script, EvaluationCompletion completion) override {
    lastScript = script;
    ++evaluations;
    // Runs synchronously, after lastScript and evaluations are updated and before the completion
    // is queued, so time spent in this hook counts towards the caller's evaluation.
    if (onEvaluate) onEvaluate(script);
    // The script is never executed: the completion gets a null JSON value and an empty second
    // argument. It is moved into the closure because it has to outlive this call.
    vlm::dispatchToMain([completion = std::move(completion)] {
      if (completion) completion(Json(nullptr), std::nullopt);
    });
  }
  void addScriptMessageHandler(std::weak_ptr<vlm::ui::ScriptMessageHandler> handler, const std::string& name) override {
    // Holding the handler weakly means registration doesn't keep it alive. Adding a second handler
    // under the same name replaces the first.
    configuration_.scriptMessageHandlers[name] = std::move(handler);
  }
  void removeScriptMessageHandlerForName(const std::string& name) override {
    configuration_.scriptMessageHandlers.erase(name);
  }
  std::optional<vlm::URL> URL() const override { return std::nullopt; }
  std::optional<std::string> title() const override { return std::nullopt; }
  void setCustomUserAgent(const std::string&) override {}
  void setAllowsBackForwardNavigationGestures(bool) override {}
  void setMinimumFontSize(double) override {}
  const vlm::ui::WebViewConfiguration& configuration() const override { return configuration_; }

 private:
  vlm::ui::WebViewConfiguration configuration_;
};

class BenchProcessPool : public vlm::ui::ProcessPool {};

class BenchCookieStore : public vlm::ui::HTTPCookieStore {
 public:
  void setCookie(const vlm::HTTPCookie&, std::function<void()> completion) override {
    vlm::dispatchToMain(std::move(completion));
  }
  void getAllCookies(std::function<void(std::vector<vlm::HTTPCookie>)> completion) override {
    // Cookies passed to setCookie are not stored, so the answer is an empty list even after a set.
    vlm::dispatchToMain([completion = std::move(completion)] { completion({}); });
  }
  void deleteCookie(const vlm::HTTPCookie&, std::function<void()> completion) override {
    vlm::dispatchToMain(std::move(completion));
  }
};

class BenchPlatform : public vlm::ui::Platform {
 public:
  // Null until makeWebView runs. A later call replaces it, and the earlier view then lives only
  // while someone else holds it.
  std::shared_ptr<BenchWebView> webView;

  vlm::ui::Rect mainScreenBounds() const override { return {0, 0, 390, 844}; }
  std::shared_ptr<vlm::ui::View> makeView(vlm::ui::Rect frame) override { return std::make_shared<vlm::ui::View>(frame); }
  std::shared_ptr<vlm::ui::Window> makeWindow(vlm::ui::Rect frame) override {
    return std::make_shared<vlm::ui::Window>(frame);
  }
  std::shared_ptr<vlm::ui::ProcessPool> sharedProcessPool() override { return std::make_shared<BenchProcessPool>(); }
  std::shared_ptr<vlm::ui::WebView> makeWebView(vlm::ui::Rect frame,
                                               const vlm::ui::WebViewConfiguration& configuration) override {
    // The view takes its own copy of the configuration, so handlers added later don't show up in
    // the caller's object.
    webView = std::make_shared<BenchWebView>(frame, configuration);
    return webView;
  }
  // Exact, case-sensitive match: "file" is handled, "https" and "FILE" are not.
  bool handlesURLScheme(const std::string& scheme) const override { return scheme == "file" || scheme == "about"; }
  std::string systemVersion() const override { return "Bench OS 1"; }
  // The reference points into this platform, so it must not be used after the platform is
  // destroyed.
  vlm::ui::HTTPCookieStore& httpCookieStore() override { return cookies_; }
  void removeAllWebsiteData(std::function<void()> completion) override { vlm::dispatchToMain(std::move(completion)); }

 private:
  BenchCookieStore cookies_;
};

}  // namespace vlm::bench
