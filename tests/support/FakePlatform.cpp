/*
 * Stands in for the platform, its web views and its cookie store in tests: calls are recorded in
 * containers the test can read, and answers come from values the test sets beforehand. The
 * platform keeps the web views it makes, and the test then plays the page's part on them by
 * posting messages, finishing navigations and asking for policy decisions. Completions of script
 * evaluation, cookie calls and data removal are queued on the main loop, so a test has to run the
 * loop to see them. Alerts, documents and opened URLs are answered inside the call, except that an
 * alert or document without a prepared answer is set aside for the test to complete.
 */
#include "tests/support/FakePlatform.h"

#include <algorithm>

#include "platform/runtime/MainLoop.h"

namespace vlm::test {

FakeWebView::FakeWebView(vlm::ui::Rect frame, vlm::ui::WebViewConfiguration configuration)
    : vlm::ui::WebView(frame), configuration_(std::move(configuration)) {}

// Takes effect at once but tells the navigation delegate nothing; the test calls finishNavigation
// when the load should count as done.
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

// The evaluator runs during the call and only its result waits for the loop. Without an evaluator
// the result is a value holding JSON null, which is a success; an evaluator that returns no value
// makes the completion get the error "evaluation failed".
void FakeWebView::evaluateJavaScript(const std::string& script, EvaluationCompletion completion) {
  evaluatedScripts.push_back(script);
  std::optional<Json> value = evaluator ? evaluator(script) : std::optional<Json>(nullptr);
  // Like the real web view, the completion comes on a later main-loop turn.
  vlm::dispatchToMain([completion = std::move(completion), value] {
    if (completion) completion(value, value ? std::nullopt : std::optional<std::string>("evaluation failed"));
  });
}

// Held weakly, so registering does not keep the handler alive. A second handler under the same
// name replaces the first.
void FakeWebView::addScriptMessageHandler(std::weak_ptr<vlm::ui::ScriptMessageHandler> handler, const std::string& name) {
  configuration_.scriptMessageHandlers[name] = std::move(handler);
}

void FakeWebView::removeScriptMessageHandlerForName(const std::string& name) {
  configuration_.scriptMessageHandlers.erase(name);
}

// Delivers directly, so the handler has run when this returns. A name that is not registered, or
// one whose handler is gone, drops the message.
void FakeWebView::postMessage(const std::string& name, const Json& body) {
  auto it = configuration_.scriptMessageHandlers.find(name);
  if (it == configuration_.scriptMessageHandlers.end()) return;
  if (auto handler = it->second.lock()) handler->didReceiveScriptMessage(*this, name, body);
}

namespace {

// Writes what happens to a reply into a record shared with the test, which can still be read after
// the handler has destroyed the reply.
class FakeReply final : public vlm::ui::ScriptMessageReply {
 public:
  explicit FakeReply(std::shared_ptr<RecordedReply> record) : record_(std::move(record)) {}
  ~FakeReply() override {
    // Dropped means destroyed without any answer; a reply that was answered and then destroyed
    // leaves the flag alone.
    if (record_->answers.empty()) record_->dropped = true;
  }
  void returnString(const std::string& text) override {
    // The flag is only ever cleared here, so one answer from another thread is enough to show,
    // whatever the later ones do.
    if (!vlm::isMainThread()) record_->answeredOnMainThread = false;
    record_->answers.push_back(text);
  }

 private:
  std::shared_ptr<RecordedReply> record_;
};

}  // namespace

// Null means that no handler is registered under the name. If it is registered but gone, the
// record comes back untouched, with neither an answer nor the dropped mark, because no reply was
// made. A handler may keep the reply and answer later, so the record can change after this
// returns.
std::shared_ptr<RecordedReply> FakeWebView::postMessageWithReply(const std::string& name, const Json& body) {
  auto it = configuration_.scriptMessageHandlersWithReply.find(name);
  if (it == configuration_.scriptMessageHandlersWithReply.end()) return nullptr;
  auto record = std::make_shared<RecordedReply>();
  if (auto handler = it->second.lock())
    handler->didReceiveScriptMessageWithReply(*this, name, body, std::make_unique<FakeReply>(record));
  return record;
}

void FakeWebView::finishNavigation() {
  auto delegate = navigationDelegate();
  if (!delegate) return;
  delegate->didStartProvisionalNavigation(*this);
  delegate->didFinishNavigation(*this);
}

// Gives the delegate's answer, or nothing if there is no delegate, the URL does not parse, or the
// handler was not called exactly once. The delegate has to answer before it returns, as the
// decision is read right after the call.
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

FakePlatform::FakePlatform() { setServices(deviceServices); }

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
  // Shared with the caller, so the test can reach the view by order of creation and it outlives
  // the code that asked for it.
  webViews.push_back(view);
  return view;
}

bool FakePlatform::handlesURLScheme(const std::string& scheme) const {
  return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "about" || scheme == "data";
}

void FakeCookieStore::setCookie(const vlm::HTTPCookie& cookie, std::function<void()> completion) {
  cookies.push_back(cookie);
  vlm::dispatchToMain([completion = std::move(completion)] {
    if (completion) completion();
  });
}

void FakeCookieStore::getAllCookies(std::function<void(std::vector<vlm::HTTPCookie>)> completion) {
  // Copies the cookies at the time of the call; one set or deleted before the completion runs does
  // not change the list it gets.
  vlm::dispatchToMain([completion = std::move(completion), all = cookies] {
    if (completion) completion(all);
  });
}

void FakeCookieStore::deleteCookie(const vlm::HTTPCookie& cookie, std::function<void()> completion) {
  // Removes all entries equal to the cookie at once; only the completion waits for the loop.
  std::erase(cookies, cookie);
  vlm::dispatchToMain([completion = std::move(completion)] {
    if (completion) completion();
  });
}

void FakePlatform::removeAllWebsiteData(std::function<void()> completion) {
  cookieStore.cookies.clear();
  vlm::dispatchToMain([completion = std::move(completion)] {
    if (completion) completion();
  });
}

// The alert is noted in shownAlerts whether or not it is answered. Prepared answers are used up
// from the front, one per alert; when none is left the alert stays in openAlerts.
void FakePlatform::presentAlert(vlm::ui::Alert alert) {
  shownAlerts.push_back(alert);
  if (dialogAnswers.empty()) {
    openAlerts.push_back(std::move(alert));
    return;
  }
  DialogAnswer answer = dialogAnswers.front();
  dialogAnswers.erase(dialogAnswers.begin());
  auto it = std::find(alert.buttons.begin(), alert.buttons.end(), answer.button);
  // Buttons are matched by title, and a title that is not there falls to the last button: with
  // "OK" and "Cancel", an answer of "Later" gives index 1.
  const std::size_t index = it == alert.buttons.end() ? alert.buttons.size() - 1 : it - alert.buttons.begin();
  if (alert.completion) alert.completion(index, answer.text);
}

bool FakePlatform::canOpenURL(const vlm::URL& url) {
  return std::find(openableSchemes.begin(), openableSchemes.end(), url.scheme()) != openableSchemes.end();
}

// Completes before returning, and records only the URLs whose scheme the test has listed as
// openable.
void FakePlatform::openURL(const vlm::URL& url, std::function<void(bool)> completion) {
  const bool opened = canOpenURL(url);
  if (opened) openedURLs.push_back(url.absoluteString());
  if (completion) completion(opened);
}

namespace {

// Shared by the preview and the menu, which differ in the first word of the recorded line, as in
// "preview <path> <type>". A prepared answer is not used up and serves later documents too;
// without one the completion waits in openDocuments.
void presentDocument(FakePlatform& platform, const std::string& kind, const std::string& path,
                     const std::string& mimeType, vlm::ui::DocumentPresentationCompletion completion) {
  platform.presentedDocuments.push_back(kind + " " + path + " " + mimeType);
  if (!platform.documentAnswer) {
    platform.openDocuments.push_back(std::move(completion));
    return;
  }
  if (completion) completion(*platform.documentAnswer);
}

}  // namespace

void FakePlatform::presentDocumentPreview(const std::string& path, const std::string& mimeType,
                                          vlm::ui::DocumentPresentationCompletion completion) {
  presentDocument(*this, "preview", path, mimeType, std::move(completion));
}

void FakePlatform::presentOpenWithMenu(const std::string& path, const std::string& mimeType,
                                       vlm::ui::DocumentPresentationCompletion completion) {
  presentDocument(*this, "menu", path, mimeType, std::move(completion));
}

}  // namespace vlm::test
