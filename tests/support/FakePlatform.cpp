#include "tests/support/FakePlatform.h"

#include "platform/runtime/MainLoop.h"

namespace vlm::test {

FakeWebView::FakeWebView(vlm::ui::Rect frame, vlm::ui::WebViewConfiguration configuration)
    : vlm::ui::WebView(frame), configuration_(std::move(configuration)) {}

void FakeWebView::loadRequest(const vlm::ui::URLRequest& request) {
  loads.push_back("request " + request.url.absoluteString());
  currentURL = request.url;
}

void FakeWebView::loadFileURL(const vlm::URL& url, const vlm::URL& readAccessURL) {
  loads.push_back("file " + url.absoluteString() + " access " + readAccessURL.absoluteString());
  currentURL = url;
}

void FakeWebView::loadHTMLString(const std::string& html, const std::optional<vlm::URL>& baseURL) {
  loads.push_back("html " + html);
  currentURL = vlm::URL::parse("about:blank");
}

void FakeWebView::evaluateJavaScript(const std::string& script, EvaluationCompletion completion) {
  evaluatedScripts.push_back(script);
  std::optional<Json> value = evaluator ? evaluator(script) : std::optional<Json>(nullptr);
  // Like the real web view, the completion comes on a later main-loop turn.
  vlm::dispatchToMain([completion = std::move(completion), value] {
    if (completion) completion(value, value ? std::nullopt : std::optional<std::string>("evaluation failed"));
  });
}

void FakeWebView::addScriptMessageHandler(std::weak_ptr<vlm::ui::ScriptMessageHandler> handler, const std::string& name) {
  configuration_.scriptMessageHandlers[name] = std::move(handler);
}

void FakeWebView::removeScriptMessageHandlerForName(const std::string& name) {
  configuration_.scriptMessageHandlers.erase(name);
}

void FakeWebView::postMessage(const std::string& name, const Json& body) {
  auto it = configuration_.scriptMessageHandlers.find(name);
  if (it == configuration_.scriptMessageHandlers.end()) return;
  if (auto handler = it->second.lock()) handler->didReceiveScriptMessage(*this, name, body);
}

void FakeWebView::finishNavigation() {
  auto delegate = navigationDelegate();
  if (!delegate) return;
  delegate->didStartProvisionalNavigation(*this);
  delegate->didFinishNavigation(*this);
}

std::optional<bool> FakeWebView::decide(const std::string& url, vlm::ui::NavigationType type) {
  auto delegate = navigationDelegate();
  auto parsed = vlm::URL::parse(url);
  if (!delegate || !parsed) return std::nullopt;
  std::optional<bool> decision;
  int calls = 0;
  delegate->decidePolicyForNavigationAction(*this, {{*parsed, std::nullopt, 60}, type, true}, [&](bool allow) {
    decision = allow;
    ++calls;
  });
  if (calls > 1) return std::nullopt;  // a handler called twice is a fault the test must see
  return decision;
}

std::shared_ptr<vlm::ui::View> FakePlatform::makeView(vlm::ui::Rect frame) {
  return std::make_shared<vlm::ui::View>(frame);
}

std::shared_ptr<vlm::ui::Window> FakePlatform::makeWindow(vlm::ui::Rect frame) {
  return std::make_shared<vlm::ui::Window>(frame);
}

std::shared_ptr<vlm::ui::ProcessPool> FakePlatform::sharedProcessPool() {
  ++processPoolsMade;
  return std::make_shared<FakeProcessPool>();
}

std::shared_ptr<vlm::ui::WebView> FakePlatform::makeWebView(vlm::ui::Rect frame,
                                                           const vlm::ui::WebViewConfiguration& configuration) {
  auto view = std::make_shared<FakeWebView>(frame, configuration);
  webViews.push_back(view);
  return view;
}

bool FakePlatform::handlesURLScheme(const std::string& scheme) const {
  return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "about" || scheme == "data";
}

}  // namespace vlm::test
