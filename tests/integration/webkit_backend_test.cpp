// The desktop backend against the real GTK and WebKitGTK: needs a display
// (run under `xvfb-run -a`).
#include <glib-object.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/LinuxWidgets.h"
#include "platform/linux/Workarounds.h"
#include "platform/runtime/MainLoop.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/WebView.h"

// The test gets GTK's libraries through the backend but not its include
// paths; these four calls are all it needs to read a PNG back.
extern "C" {
// The type stays incomplete, so the tests can only hold pointers to it. Loading hands over a
// reference, which readPNG gives back with g_object_unref.
typedef struct _GdkTexture GdkTexture;
GdkTexture* gdk_texture_new_from_filename(const char* path, GError** error);
int gdk_texture_get_width(GdkTexture* texture);
int gdk_texture_get_height(GdkTexture* texture);
void gdk_texture_download(GdkTexture* texture, guchar* data, gsize stride);
}

// libXext's query, which the backend interposes (no X headers here).
extern "C" int XShmQueryExtension(void* display);

namespace {

using namespace std::chrono_literals;
using vlm::linux_backend::LinuxPlatform;
using vlm::ui::Rect;
using vlm::ui::WebView;

// Upper bound for a wait on the web process. Where a test needs a fixed pause instead, it calls
// spinUntil with a predicate that stays false, so the loop keeps running for the whole time given.
constexpr auto kLoadTimeout = 30s;  // a cold web process on a busy two-core machine

// Keeps name and body of the messages in order of arrival, so a test can index them once it has
// waited for the count it needs.
class RecordingMessages : public vlm::ui::ScriptMessageHandler {
 public:
  void didReceiveScriptMessage(WebView&, const std::string& name, const Json& body) override {
    messages.push_back({name, body});
  }
  std::vector<std::pair<std::string, Json>> messages;
};

// Picks its policy answer from the address: "blocked" refuses, "unanswered" returns without
// calling the handler, anything else is allowed. Test pages choose their link targets to match
// these words. The counters let a test note a value, trigger something and wait for the value to
// grow.
class RecordingNavigation : public vlm::ui::NavigationDelegate {
 public:
  void decidePolicyForNavigationAction(WebView&, const vlm::ui::NavigationAction& action,
                                       std::function<void(bool)> decisionHandler) override {
    // Recorded before the decision is made, so a refused or unanswered navigation can still be
    // waited for by the size of actions.
    actions.push_back(action);
    const std::string& url = action.request.url.absoluteString();
    if (url.find("blocked") != std::string::npos) return decisionHandler(false);
    if (url.find("unanswered") != std::string::npos) return;  // dropping the handler must cancel
    decisionHandler(true);
  }
  void didStartProvisionalNavigation(WebView&) override { started++; }
  void didFinishNavigation(WebView&) override { finished++; }
  void didFailProvisionalNavigation(WebView&, const std::string& error) override { failures.push_back(error); }
  void didFailNavigation(WebView&, const std::string& error) override { failures.push_back(error); }

  std::vector<vlm::ui::NavigationAction> actions;
  int started = 0;
  int finished = 0;
  std::vector<std::string> failures;
};

// Serves velumtest://app/<name> from a table; data.json is answered from a
// background thread, as a handler reading files would.
class TestSchemeHandler : public vlm::ui::URLSchemeHandler {
 public:
  void startURLSchemeTask(WebView&, std::shared_ptr<vlm::ui::URLSchemeTask> task) override {
    const std::string path = task->request().url.path();
    requested.push_back(path);
    auto found = files.find(path);
    if (found == files.end()) {
      // The task ends with an error and no response, so a fetch() in the page is rejected rather
      // than resolved with an error status.
      task->didFailWithError("not found: " + path);
      return;
    }
    // The closure owns copies of the body and MIME type and a share of the task. On the background
    // thread it therefore reads nothing from files, which stays with the thread that runs the
    // tests.
    auto serve = [task, body = found->second.second, mime = found->second.first] {
      vlm::ui::URLSchemeResponse response;
      response.url = task->request().url;
      response.mimeType = mime;
      response.headers = {{"Content-Type", mime}, {"X-Velum-Test", "served"}};
      // Response first, then the data, then the finish: the page needs status and headers before
      // the body, and didFinish closes the task.
      task->didReceiveResponse(response);
      task->didReceiveData(Bytes(body.begin(), body.end()));
      task->didFinish();
    };
    if (path == "/data.json")
      vlm::runInBackground(serve);
    else
      serve();
  }
  void stopURLSchemeTask(WebView&, std::shared_ptr<vlm::ui::URLSchemeTask>) override {}

  std::map<std::string, std::pair<std::string, std::string>> files;  // path -> (MIME type, body)
  std::vector<std::string> requested;
};

// One platform serves the whole suite, while the recorders, the window and the web view are new
// for each test. A test calls makeWebView first, since loadAndWait and evaluate use webView_
// without checking it. Entries in scheme_->files can be added before or after that, as long as
// they are there when the page asks for them.
class WebKitBackendTest : public ::testing::Test {
 protected:
  // Without a display this returns before GTK is touched and platform_ stays null; SetUp then
  // skips each test, so the null pointer is not used. With one, the main thread is adopted and the
  // sandbox prepared before the platform is constructed.
  static void SetUpTestSuite() {
    if (!hasDisplay()) return;
    vlm::adoptMainThread();
    vlm::linux_backend::prepareWebKitSandbox();
    platform_ = new LinuxPlatform();  // lives for the process: GTK cannot be shut down
  }

  // Tests whether either variable is set, not whether a display answers: DISPLAY naming a server
  // that is not running still counts as a display.
  static bool hasDisplay() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

  void SetUp() override {
    if (!hasDisplay()) GTEST_SKIP() << "no display: run the integration tests under xvfb-run -a";
    messages_ = std::make_shared<RecordingMessages>();
    navigation_ = std::make_shared<RecordingNavigation>();
    scheme_ = std::make_shared<TestSchemeHandler>();
  }

  // Views go first, then the loop is drained while the recorders are still members of the fixture,
  // so callbacks queued by the closing views find them alive. In a skipped test both pointers are
  // null and the resets do nothing.
  void TearDown() override {
    webView_.reset();
    window_.reset();
    vlm::drainMainLoop();
  }

  // A presented window whose content view holds a web view filling it.
  std::shared_ptr<WebView> makeWebView(const std::vector<vlm::ui::UserScript>& scripts = {}) {
    const Rect screen = platform_->mainScreenBounds();
    window_ = platform_->makeWindow(screen);
    content_ = platform_->makeView(screen);
    content_->setAutoresizes(true);
    window_->addSubview(content_);

    // Scripts, message handlers and schemes are all in the configuration before the web view is
    // made from it. TestUI later passes the same configuration on to the views it opens.
    vlm::ui::WebViewConfiguration configuration;
    configuration.processPool = platform_->sharedProcessPool();
    configuration.userScripts = scripts;
    // The configuration holds message handlers weakly, so the fixture's messages_ is what keeps
    // this one alive for the length of the test.
    configuration.scriptMessageHandlers["velum"] = messages_;
    configuration.urlSchemeHandlers["velumtest"] = scheme_;
    webView_ = platform_->makeWebView(content_->bounds(), configuration);
    webView_->setAutoresizes(true);
    webView_->setNavigationDelegate(navigation_);
    content_->addSubview(webView_);
    window_->makeKeyAndVisible();
    return webView_;
  }

  // Waits for the count of finished navigations to pass the value read before the load, so earlier
  // loads do not satisfy the wait. A load that fails adds to failures instead, and the result is
  // false once the timeout is over.
  bool loadAndWait(const std::string& html, const std::optional<vlm::URL>& base = std::nullopt) {
    const int before = navigation_->finished;
    webView_->loadHTMLString(html, base);
    return vlm::spinUntil([&] { return navigation_->finished > before; }, kLoadTimeout);
  }

  // Outcome of one script. A value holding JSON null differs from no value: the script "undefined"
  // gives the former, a thrown exception gives no value but an error.
  struct Evaluation {
    bool done = false;
    std::optional<Json> value;
    std::optional<std::string> error;
  };
  // Turns the asynchronous call into a blocking one by running the main loop until the completion
  // arrives. Dialogs, messages and navigations started by the script are handled inside this wait.
  // A timeout is a non-fatal failure, and the result then comes back with done still false.
  Evaluation evaluate(const std::string& script) {
    auto result = std::make_shared<Evaluation>();
    int calls = 0;
    webView_->evaluateJavaScript(script, [result, &calls](std::optional<Json> value, std::optional<std::string> error) {
      calls++;
      result->done = true;
      result->value = std::move(value);
      result->error = std::move(error);
    });
    EXPECT_TRUE(vlm::spinUntil([&] { return result->done; }, kLoadTimeout)) << script;
    // The loop runs on for a moment after the first answer, so that a second call of the
    // completion would arrive and be counted below.
    vlm::spinUntil([] { return false; }, 50ms);
    EXPECT_EQ(calls, 1) << script;
    return *result;
  }

  static LinuxPlatform* platform_;
  std::shared_ptr<vlm::ui::Window> window_;
  std::shared_ptr<vlm::ui::View> content_;
  std::shared_ptr<WebView> webView_;
  std::shared_ptr<RecordingMessages> messages_;
  std::shared_ptr<RecordingNavigation> navigation_;
  std::shared_ptr<TestSchemeHandler> scheme_;
};

LinuxPlatform* WebKitBackendTest::platform_ = nullptr;

TEST_F(WebKitBackendTest, UserScriptsMessagesAndEvaluation) {
  // Each script yields a result that depends on when it runs. The second one reads document.body,
  // which exists only once the body is being parsed, so its "yes" shows that it ran late enough to
  // see the data-ready attribute.
  makeWebView({{"window.injectedAtStart = document.documentElement !== null ? 'start' : 'none';", true, true},
               {"window.injectedAtEnd = document.body.dataset.ready;", false, true}});
  ASSERT_TRUE(loadAndWait(R"(<body data-ready="yes"><script>
      window.webkit.messageHandlers.velum.postMessage(["a", 1, {"b": true}]);
    </script></body>)"));
  EXPECT_GE(navigation_->started, 1);
  EXPECT_TRUE(navigation_->failures.empty());

  // The message travels apart from the navigation callbacks, so a finished load does not mean that
  // it has arrived; it gets a wait of its own.
  ASSERT_TRUE(vlm::spinUntil([&] { return !messages_->messages.empty(); }, kLoadTimeout));
  ASSERT_EQ(messages_->messages.size(), 1u);
  EXPECT_EQ(messages_->messages[0].first, "velum");
  EXPECT_EQ(messages_->messages[0].second, Json::parse(R"(["a", 1, {"b": true}])"));
  EXPECT_TRUE(messages_->messages[0].second.is_array());

  // Script results by type; an exception is an error, not a value.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"1+1", 2},
      {"window.injectedAtStart", "start"},
      {"window.injectedAtEnd", "yes"},
      {"'text'", "text"},
      {"({list: [1, 'two', null], flag: false})", Json::parse(R"({"list": [1, "two", null], "flag": false})")},
      {"undefined", nullptr},
  };
  // A missing value is replaced by the text "<no value>", so it fails the comparison instead of
  // being read. For "undefined" the expected text is null, which means a value must be present and
  // hold JSON null.
  for (const auto& [script, expected] : cases) {
    auto result = evaluate(script);
    EXPECT_FALSE(result.error) << script << ": " << result.error.value_or("");
    // Key order is the engine's business: compare as unordered JSON.
    EXPECT_EQ(nlohmann::json::parse(result.value.value_or(Json("<no value>")).dump()),
              nlohmann::json::parse(expected.dump()))
        << script;
  }
  auto thrown = evaluate("throw new Error('x')");
  EXPECT_FALSE(thrown.value);
  ASSERT_TRUE(thrown.error);
  EXPECT_NE(thrown.error->find("Error: x"), std::string::npos) << *thrown.error;

  EXPECT_EQ(webView_->URL().value().absoluteString(), "about:blank");

  // A removed handler no longer exists for the page; a re-added one does.
  webView_->removeScriptMessageHandlerForName("velum");
  // With its last handler gone the page may lose window.webkit altogether. The optional chaining
  // makes that case give "undefined" too, instead of an exception.
  auto removed = evaluate("typeof window.webkit?.messageHandlers?.velum");
  EXPECT_EQ(removed.value, Json("undefined")) << removed.error.value_or("");
  auto other = std::make_shared<RecordingMessages>();
  webView_->addScriptMessageHandler(other, "other");
  // The handler was added after the page had loaded and has to work without a reload. The trailing
  // 0 gives the script a plain number as its result, whatever the call before it returns.
  evaluate("window.webkit.messageHandlers.other.postMessage({k: 'v'}); 0");
  ASSERT_TRUE(vlm::spinUntil([&] { return !other->messages.empty(); }, kLoadTimeout));
  EXPECT_EQ(other->messages[0].second, Json::parse(R"({"k": "v"})"));
  // Still the one message from the page load: nothing sent to "other" ended up with the removed
  // handler's recorder.
  EXPECT_EQ(messages_->messages.size(), 1u);

  // A handler whose owner is gone drops the message quietly.
  other.reset();
  // The name is still registered but its weak pointer has expired. There is no message to check;
  // the script must evaluate without error and the loop must survive the delivery during the
  // pause.
  evaluate("window.webkit.messageHandlers.other.postMessage(1); 0");
  vlm::spinUntil([] { return false; }, 200ms);
}

TEST_F(WebKitBackendTest, CustomSchemeServesPageAndFetch) {
  // The inner then() is returned to the chain, so the data message is posted before the second
  // fetch starts, which fixes the order of the two messages. If the first fetch were rejected, the
  // last step would post "missing failed" alone, and the wait for two messages would time out.
  scheme_->files["/index.html"] = {"text/html", R"(<script>
      fetch('velumtest://app/data.json')
        .then(r => r.json().then(body => window.webkit.messageHandlers.velum.postMessage(
            {status: r.status, header: r.headers.get('X-Velum-Test'), type: r.headers.get('Content-Type'), body})))
        .then(() => fetch('velumtest://app/missing.txt'))
        .then(() => window.webkit.messageHandlers.velum.postMessage('missing loaded'),
              () => window.webkit.messageHandlers.velum.postMessage('missing failed'));
    </script>)"};
  scheme_->files["/data.json"] = {"application/json", R"({"answer": 42})"};
  makeWebView();
  vlm::ui::URLRequest request;
  request.url = *vlm::URL::parse("velumtest://app/index.html");
  webView_->loadRequest(request);
  // Both messages must be there before the checks below index them; on a timeout the count printed
  // tells how far the page got.
  ASSERT_TRUE(vlm::spinUntil([&] { return messages_->messages.size() >= 2; }, kLoadTimeout))
      << "messages: " << messages_->messages.size();

  const Json& fetched = messages_->messages[0].second;
  EXPECT_EQ(fetched["status"], 200);
  EXPECT_EQ(fetched["header"], "served");
  EXPECT_EQ(fetched["type"], "application/json");
  EXPECT_EQ(fetched["body"], Json::parse(R"({"answer": 42})"));
  EXPECT_EQ(messages_->messages[1].second, "missing failed");
  // The order is fixed because each fetch starts only after the one before it has settled. The
  // missing file is listed since the handler records a path before looking it up.
  EXPECT_EQ(scheme_->requested, (std::vector<std::string>{"/index.html", "/data.json", "/missing.txt"}));
  EXPECT_EQ(webView_->URL().value().absoluteString(), "velumtest://app/index.html");
}

TEST_F(WebKitBackendTest, NavigationPolicyDecidesOnce) {
  makeWebView();
  ASSERT_TRUE(loadAndWait(R"(<a id="go" href="https://blocked.invalid/page">go</a><p id="still">here</p>)"));
  // Loading the HTML may itself ask for a policy decision. Counting from here makes the next new
  // entry the one caused by the click.
  const auto settled = navigation_->actions.size();

  // Refused: the page stays, and no load starts or fails.
  const int startedBefore = navigation_->started;
  evaluate("document.getElementById('go').click(); 0");
  ASSERT_TRUE(vlm::spinUntil([&] { return navigation_->actions.size() > settled; }, kLoadTimeout));
  // A load that was started in spite of the refusal would need time to show, so the checks that
  // nothing happened come after this pause.
  vlm::spinUntil([] { return false; }, 300ms);
  // Refers to an element of actions, so it is used only up to the next evaluate(): another
  // navigation could append to the vector and move its elements.
  const auto& refused = navigation_->actions.back();
  EXPECT_EQ(refused.request.url.absoluteString(), "https://blocked.invalid/page");
  EXPECT_EQ(refused.navigationType, vlm::ui::NavigationType::LinkActivated);
  EXPECT_TRUE(refused.targetsMainFrame);
  EXPECT_EQ(evaluate("document.getElementById('still').textContent").value, Json("here"));
  // HTML loaded without a base URL has the address about:blank, so this shows that the refused
  // address did not replace it.
  EXPECT_EQ(webView_->URL().value().absoluteString(), "about:blank");
  EXPECT_EQ(navigation_->started, startedBefore);

  // A handler dropped without an answer cancels as well.
  const auto count = navigation_->actions.size();
  evaluate("location.href = 'https://unanswered.invalid/'; 0");
  ASSERT_TRUE(vlm::spinUntil([&] { return navigation_->actions.size() > count; }, kLoadTimeout));
  vlm::spinUntil([] { return false; }, 300ms);
  // A change of location made by a script is reported as Other, while the click on the anchor
  // above was LinkActivated.
  EXPECT_EQ(navigation_->actions.back().navigationType, vlm::ui::NavigationType::Other);
  EXPECT_EQ(evaluate("document.getElementById('still').textContent").value, Json("here"));

  // Allowed navigations go ahead and finish.
  const int finished = navigation_->finished;
  scheme_->files["/next.html"] = {"text/html", "<p id=still>next</p>"};
  // The address contains neither "blocked" nor "unanswered", so the delegate allows it. Both pages
  // have an element with the id "still", and its text changing from "here" to "next" shows which
  // page is loaded.
  evaluate("location.href = 'velumtest://app/next.html'; 0");
  ASSERT_TRUE(vlm::spinUntil([&] { return navigation_->finished > finished; }, kLoadTimeout));
  EXPECT_EQ(evaluate("document.getElementById('still').textContent").value, Json("next"));
}

// Answers dialogs later, as a real panel would, and opens new views.
class TestUI : public vlm::ui::UIDelegate {
 public:
  explicit TestUI(LinuxPlatform& platform) : platform_(platform) {}
  void runJavaScriptAlertPanel(WebView&, const std::string& message, std::function<void()> completion) override {
    alerts.push_back(message);
    // Queued rather than called, so the panel method returns first and the page's script stays
    // suspended until the main loop gets to the answer.
    vlm::dispatchToMain(completion);
  }
  void runJavaScriptConfirmPanel(WebView&, const std::string& message, std::function<void(bool)> completion) override {
    vlm::dispatchToMain([completion] { completion(true); });
  }
  void runJavaScriptTextInputPanel(WebView&, const std::string& prompt, const std::string& defaultText,
                                   std::function<void(std::optional<std::string>)> completion) override {
    if (prompt == "drop") return;  // never answered: the page gets null
    // A default of "def" comes back as "def+typed", which shows that the default text reached the
    // delegate and the answer reached the page. The second call checks that the first answer
    // stands.
    vlm::dispatchToMain([completion, defaultText] {
      completion(defaultText + "+typed");
      completion("second answer is ignored");
    });
  }
  // The address is noted before the refusal, so refused requests are recorded as well. Returning
  // null makes window.open() give null in the page.
  std::shared_ptr<WebView> createWebView(WebView& opener, const vlm::ui::NavigationAction& action) override {
    openRequests.push_back(action.request.url.absoluteString());
    if (!allowOpen) return nullptr;
    // Starting from the opener's configuration gives the new view the same scheme handler, so it
    // can load velumtest addresses. The member opened keeps it alive; it is not put into any
    // window here.
    opened = platform_.makeWebView({0, 0, 200, 200}, opener.configuration());
    return opened;
  }

  LinuxPlatform& platform_;
  std::vector<std::string> alerts;
  std::vector<std::string> openRequests;
  bool allowOpen = true;
  std::shared_ptr<WebView> opened;
};

TEST_F(WebKitBackendTest, ScriptDialogsAndNewWindows) {
  makeWebView();
  auto ui = std::make_shared<TestUI>(*platform_);
  webView_->setUIDelegate(ui);
  scheme_->files["/index.html"] = {"text/html", "<p>opener</p>"};
  scheme_->files["/next.html"] = {"text/html", "<title>opened</title>"};
  vlm::ui::URLRequest request;
  request.url = *vlm::URL::parse("velumtest://app/index.html");
  webView_->loadRequest(request);
  ASSERT_TRUE(vlm::spinUntil([&] { return navigation_->finished > 0; }, kLoadTimeout));

  // The page waits for each answer, which comes on a later turn.
  auto answers = evaluate("alert('hello'); [confirm('sure?'), prompt('name?', 'def'), prompt('drop', 'x')]");
  EXPECT_EQ(answers.value, Json::parse(R"([true, "def+typed", null])")) << answers.error.value_or("");
  EXPECT_EQ(ui->alerts, (std::vector<std::string>{"hello"}));

  // window.open gets a view made by the delegate, in the opener's process.
  auto opened = evaluate("window.open('velumtest://app/next.html') !== null");
  EXPECT_EQ(opened.value, Json(true)) << opened.error.value_or("");
  ASSERT_TRUE(ui->opened);
  EXPECT_EQ(ui->openRequests, (std::vector<std::string>{"velumtest://app/next.html"}));
  // No navigation delegate is set on the opened view, so its title is what tells that the page has
  // loaded.
  ASSERT_TRUE(vlm::spinUntil([&] { return ui->opened->title() == std::optional<std::string>("opened"); },
                             kLoadTimeout));
  EXPECT_EQ(ui->opened->URL().value().absoluteString(), "velumtest://app/next.html");

  ui->allowOpen = false;
  EXPECT_EQ(evaluate("window.open('velumtest://app/next.html')").value, Json(nullptr));
}

// Counts the colours of a PNG and reads single pixels (0xAARRGGBB).
struct Picture {
  int width = 0, height = 0;
  std::vector<guint32> pixels;
  // Pixels are stored row by row: in a picture 800 wide, (10, 10) is element 10 * 800 + 10 = 8010.
  // The coordinates are not checked and must lie inside the picture.
  guint32 at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  // Drops the alpha byte, so opaque green 0xFF00FF00 compares as 0x00FF00.
  static guint32 rgb(guint32 pixel) { return pixel & 0xFFFFFF; }
};

// Gives no picture when the file is missing or cannot be decoded. The pixels are copied out of the
// texture, so the result stays valid after the texture is released.
std::optional<Picture> readPNG(const std::string& path) {
  GError* error = nullptr;
  GdkTexture* texture = gdk_texture_new_from_filename(path.c_str(), &error);
  if (!texture) {
    g_clear_error(&error);
    return std::nullopt;
  }
  Picture picture;
  picture.width = gdk_texture_get_width(texture);
  picture.height = gdk_texture_get_height(texture);
  picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
  // A stride of exactly width * 4 bytes leaves no padding between rows, which is what the index in
  // Picture::at relies on. The default download format is one native-endian 32-bit value per
  // pixel, so a guint32 reads as 0xAARRGGBB.
  gdk_texture_download(texture, reinterpret_cast<guchar*>(picture.pixels.data()), picture.width * 4);
  g_object_unref(texture);
  return picture;
}

TEST_F(WebKitBackendTest, SnapshotShowsPageAndStackedViews) {
  const Rect screen = platform_->mainScreenBounds();
  ASSERT_GT(screen.width, 0);
  makeWebView();
  // The window takes the monitor's size and the autoresizing views follow it.
  ASSERT_TRUE(vlm::spinUntil(
      [&] { return window_->frame().width == screen.width && window_->frame().height == screen.height; }, 10s))
      << window_->frame().width << "x" << window_->frame().height;
  EXPECT_EQ(content_->frame(), (Rect{0, 0, screen.width, screen.height}));
  EXPECT_EQ(webView_->frame(), (Rect{0, 0, screen.width, screen.height}));

  ASSERT_TRUE(loadAndWait(R"(<style>html, body {margin: 0; height: 100%}
      #left {position: fixed; left: 0; top: 0; width: 50%; height: 100%; background: #ff0000}
      #right {position: fixed; right: 0; top: 0; width: 50%; height: 100%; background: #0000ff}</style>
      <div id="left"></div><div id="right"></div>)"));
  // An opaque overlay in the top-left corner, above the web view.
  auto overlay = platform_->makeView({0, 0, 40, 30});
  // Components are red, green, blue and alpha from 0 to 1, so this is opaque green and reads back
  // as 0x00FF00.
  overlay->setBackgroundColor({0, 1, 0, 1});
  content_->addSubview(overlay);
  // Let the web process paint a few frames.
  vlm::spinUntil([] { return false; }, 1500ms);

  const auto path = (std::filesystem::temp_directory_path() / "velum_webkit_snapshot.png").string();
  // A picture left by an earlier run must not pass for the result of this one.
  std::filesystem::remove(path);
  ASSERT_EQ(platform_->snapshotWindowToPNG(path), vlm::ui::Platform::Snapshot::Written);
  auto picture = readPNG(path);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, static_cast<int>(screen.width));
  EXPECT_EQ(picture->height, static_cast<int>(screen.height));
  const int w = picture->width, h = picture->height;
  // The point (10, 10) lies inside the 40 by 30 overlay. The other two are in the middle of each
  // half of the page: at a width of 1280 they are x = 320 and x = 960, well away from the edge
  // where the colours meet.
  EXPECT_EQ(Picture::rgb(picture->at(10, 10)), 0x00FF00u) << "overlay on top";
  EXPECT_EQ(Picture::rgb(picture->at(w / 4, h / 2)), 0xFF0000u) << "left half of the page";
  EXPECT_EQ(Picture::rgb(picture->at(3 * w / 4, h / 2)), 0x0000FFu) << "right half of the page";

  // A fade runs over time on the frame clock: half-way it blends the overlay
  // with the page; alpha() answers the target at once.
  overlay->animateAlpha(0, 2);
  EXPECT_EQ(overlay->alpha(), 0);
  vlm::spinUntil([] { return false; }, 1000ms);
  ASSERT_EQ(platform_->snapshotWindowToPNG(path), vlm::ui::Platform::Snapshot::Written);
  picture = readPNG(path);
  ASSERT_TRUE(picture);
  // The overlay is green and the page below it red, so an even blend has both channels near 0x80.
  // The low bound of 0x10 leaves room for a snapshot taken early or late in the fade, yet rules
  // out either colour alone.
  const guint32 blended = Picture::rgb(picture->at(10, 10));
  EXPECT_GT((blended >> 16) & 0xFF, 0x10u) << std::hex << blended;
  EXPECT_GT((blended >> 8) & 0xFF, 0x10u) << std::hex << blended;
  // Together with the second already spent this makes 2.5 seconds, past the end of the two-second
  // fade.
  vlm::spinUntil([] { return false; }, 1500ms);
  ASSERT_EQ(platform_->snapshotWindowToPNG(path), vlm::ui::Platform::Snapshot::Written);
  picture = readPNG(path);
  EXPECT_EQ(Picture::rgb(picture->at(10, 10)), 0xFF0000u) << "faded out";
  // Opaque again, so that the red found in the last snapshot can come only from the stacking order
  // and not from a transparent overlay.
  overlay->setAlpha(1);

  // Sent behind the web view, the overlay is hidden by the page.
  content_->sendSubviewToBack(overlay);
  vlm::spinUntil([] { return false; }, 300ms);
  ASSERT_EQ(platform_->snapshotWindowToPNG(path), vlm::ui::Platform::Snapshot::Written);
  picture = readPNG(path);
  ASSERT_TRUE(picture);
  EXPECT_EQ(Picture::rgb(picture->at(10, 10)), 0xFF0000u);
}

// A hidden web view shows nothing, yet its page runs as one in view (it gets
// animation frames, so it is painted as it loads); shown, the page is there.
TEST_F(WebKitBackendTest, AHiddenWebViewKeepsItsPageRunningUnseen) {
  makeWebView();
  // Green is what the window shows where the web view draws nothing, and the page loaded below is
  // red, so one pixel tells the two apart.
  content_->setBackgroundColor({0, 1, 0, 1});
  // A corner of another colour: a window of one colour counts as undrawn.
  auto corner = platform_->makeView({0, 0, 40, 30});
  corner->setBackgroundColor({0, 0, 1, 1});
  content_->addSubview(corner);
  // The page's own widget, below the view's subviews, holds the keyboard
  // focus until the view is hidden.
  GtkWidget* page = gtk_widget_get_first_child(vlm::linux_backend::hostWidgetOf(webView_));
  // Everything below about focus relies on this child being the page's widget, so the test stops
  // here if the widget tree has another shape.
  ASSERT_STREQ(G_OBJECT_TYPE_NAME(page), "WebKitWebView");
  ASSERT_TRUE(gtk_widget_grab_focus(page));
  webView_->setHidden(true);
  EXPECT_NE(gtk_root_get_focus(gtk_widget_get_root(page)), page) << "a hidden page keeps the focus";
  EXPECT_FALSE(gtk_widget_grab_focus(page)) << "a hidden page takes the focus";
  // Loaded while the view is hidden. The first tick() runs straight from the script and sets
  // frames to 1; higher counts need animation frames.
  ASSERT_TRUE(loadAndWait(R"(<style>html, body {margin: 0; height: 100%; background: #ff0000}</style>
      <script>window.frames = 0; (function tick() { window.frames++; requestAnimationFrame(tick); })();</script>)"));
  vlm::spinUntil([] { return false; }, 1000ms);
  EXPECT_EQ(evaluate("document.visibilityState").value, Json("visible"));
  const auto frames = evaluate("window.frames").value;
  ASSERT_TRUE(frames && frames->is_number());
  // More than 1 means that at least one requestAnimationFrame callback ran, since the direct call
  // alone gives 1.
  EXPECT_GT(frames->get<int>(), 1);

  const auto path = (std::filesystem::temp_directory_path() / "velum_webkit_hidden.png").string();
  ASSERT_EQ(platform_->snapshotWindowToPNG(path), vlm::ui::Platform::Snapshot::Written);
  auto picture = readPNG(path);
  ASSERT_TRUE(picture);
  // The centre is clear of the 40 by 30 corner view, so the colour read is that of the content
  // view or of the page.
  EXPECT_EQ(Picture::rgb(picture->at(picture->width / 2, picture->height / 2)), 0x00FF00u) << "the page is not seen";

  // Nothing is reloaded from here on, so the red found below is the page that was loaded while
  // hidden.
  webView_->setHidden(false);
  EXPECT_FALSE(webView_->hidden());
  EXPECT_TRUE(gtk_widget_grab_focus(page));
  vlm::spinUntil([] { return false; }, 500ms);
  ASSERT_EQ(platform_->snapshotWindowToPNG(path), vlm::ui::Platform::Snapshot::Written);
  picture = readPNG(path);
  ASSERT_TRUE(picture);
  EXPECT_EQ(Picture::rgb(picture->at(picture->width / 2, picture->height / 2)), 0xFF0000u) << "the page is shown";
}

// A busy indicator steps on its own, and snapshots taken while it turns all
// find the window to draw.
TEST_F(WebKitBackendTest, ATurningSpinnerStepsAndNeverLeavesTheWindowUndrawn) {
  makeWebView();
  ASSERT_TRUE(loadAndWait("<style>html, body {margin: 0; height: 100%; background: #ffffff}</style>"));
  auto spinner = platform_->makeActivityIndicator(vlm::ui::ActivityIndicatorStyle::Gray);
  spinner->setFrame({100, 100, 20, 20});
  content_->addSubview(spinner);
  spinner->startAnimating();
  vlm::spinUntil([] { return false; }, 300ms);

  const auto path = (std::filesystem::temp_directory_path() / "velum_spinner_snapshot.png").string();
  // Distinct pictures of the spinner's area, each of them 20 * 20 = 400 colours. A set drops
  // repeats, so its size counts the different steps seen, not the snapshots taken.
  std::set<std::vector<guint32>> faces;
  for (int i = 0; i < 40; ++i) {
    // Pauses go through 7, 8, 9, 10 and 11 ms and start over, so the snapshots do not keep step
    // with the frame clock and fall on different moments of a frame.
    vlm::spinUntil([] { return false; }, std::chrono::milliseconds(7 + i % 5));
    ASSERT_NE(platform_->snapshotWindowToPNG(path), vlm::ui::Platform::Snapshot::Failed) << "snapshot " << i;
    auto picture = readPNG(path);
    ASSERT_TRUE(picture);
    std::vector<guint32> face;
    // The bounds repeat the spinner's frame of {100, 100, 20, 20}; moving the spinner means
    // changing both.
    for (int y = 100; y < 120; ++y)
      for (int x = 100; x < 120; ++x) face.push_back(Picture::rgb(picture->at(x, y)));
    faces.insert(std::move(face));
  }
  // Two pictures could come from a single change, such as the spinner first appearing; three need
  // at least two changes.
  EXPECT_GE(faces.size(), 3u) << "the spinner did not step";
  spinner->stopAnimating();
  spinner->removeFromSuperview();
}

// Only with the cairo renderer does cairo lose MIT-SHM: a renderer named
// otherwise keeps libXext's answer. (In a child: the choice holds for the
// rest of a process.)
TEST(SoftwareRenderingTest, OnlyTheCairoRendererKeepsFramesOffMitShm) {
  // The child's exit code tells which half failed: 1 if "gl" was taken for cairo, 2 if "cairo" was
  // not chosen or the extension was still reported. The "gl" half has to come first, because the
  // choice of cairo lasts. No fixture is used and the display passed is null, so this runs without
  // a display too.
  EXPECT_EXIT(
      {
        setenv("GSK_RENDERER", "gl", 1);
        vlm::linux_backend::preferCairoWithoutGPU();
        if (vlm::linux_backend::drawsWithCairo()) std::_Exit(1);
        setenv("GSK_RENDERER", "cairo", 1);
        vlm::linux_backend::preferCairoWithoutGPU();
        std::_Exit(vlm::linux_backend::drawsWithCairo() && XShmQueryExtension(nullptr) == 0 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
