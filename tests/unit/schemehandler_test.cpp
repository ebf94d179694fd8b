// The app scheme handler: the files it answers and how (status, MIME type,
// headers, plain responses for media), that no request path leaves the web
// folder except through the "/_app_file_" marker, plugins taking requests
// over, the MIME table, and the engine registering the handler.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/MimeTypes.h"
#include "shell/VLMPlugin.h"
#include "shell/VLMViewController.h"
#include "tests/support/ShellFixture.h"
#include "webview/VLMURLSchemeHandler.h"
#include "webview/VLMWebViewEngine.h"

namespace {

using vlm::test::ShellFixture;
using vlm::test::TempDir;

// Records everything the handler sends.
class RecordingTask : public vlm::ui::URLSchemeTask {
 public:
  // The parse result is dereferenced unchecked, so a test must pass a URL that parses.
  explicit RecordingTask(const std::string& url) { request_.url = *vlm::URL::parse(url); }
  const vlm::ui::URLRequest& request() const override { return request_; }
  // Only the latest response is kept, so the counter is what shows that a handler answered more
  // than once.
  void didReceiveResponse(const vlm::ui::URLSchemeResponse& r) override {
    ++responses;
    response = r;
  }
  // Chunks are appended, so a body sent in pieces reads the same as one sent whole; dataCalls is
  // what tells them apart.
  void didReceiveData(const Bytes& data) override { body.append(data.begin(), data.end()); ++dataCalls; }
  void didFinish() override { ++finishes; }
  void didFailWithError(const std::string&) override { ++failures; }

  // Stays empty until the first response arrives, which is why tests assert it before looking
  // inside.
  std::optional<vlm::ui::URLSchemeResponse> response;
  std::string body;
  int responses = 0, dataCalls = 0, finishes = 0, failures = 0;

 private:
  vlm::ui::URLRequest request_;
};

// Takes requests over when told to; counts what it was given.
class SchemePlugin : public VLMPlugin {
 public:
  // takes has three values: true takes the task over, false declines it, and nullopt stands for a
  // plugin that gives no answer at all.
  SchemePlugin(std::string name, std::optional<bool> takes) : name_(std::move(name)), takes_(takes) {}
  std::string className() const override { return name_; }
  // The offer is recorded before the answer is given, so a plugin that declines still shows that
  // it was asked.
  std::optional<bool> overrideSchemeTask(const std::shared_ptr<vlm::ui::URLSchemeTask>& task) override {
    offered.push_back(task);
    return takes_;
  }
  bool stopSchemeTask(const std::shared_ptr<vlm::ui::URLSchemeTask>& task) override {
    stopped.push_back(task);
    return true;
  }
  // These hold the very pointers that were passed in, so tests can compare them with the task they
  // started.
  std::vector<std::shared_ptr<vlm::ui::URLSchemeTask>> offered, stopped;

 private:
  std::string name_;
  std::optional<bool> takes_;
};

// Keys are paths relative to the bundle root. The clip starts with a NUL, so its length is given:
// 3 control bytes plus the 7 characters of "mp4data" make 10. Without the length the string would
// be built empty.
const std::map<std::string, std::string> kBundleFiles = {
    {"www/index.html", "<html>start</html>"},
    {"www/js/app.js", "console.log(1)"},
    {"www/css/site.css", "body{}"},
    {"www/img/logo.png", "PNG"},
    {"www/data.json", "{}"},
    {"www/blob.zzq", "blob"},
    {"www/empty.js", ""},
    {"www/sub/page.html", "<p>sub</p>"},
    {"www/assets.v1/x.txt", "x"},
    {"www/media/clip.mp4", std::string("\0\1\2mp4data", 10)},
    {"www/media/SONG.MP3", "ID3song"},
    // Outside the web folder, where a ".." would lead.
    {"secret.txt", "secret"},
};

class SchemeHandlerTest : public ShellFixture {
 protected:
  // The bundle must be written before the controller loads, since the scheme name comes from its
  // config. A fatal failure here keeps the test body from running, so tests can use handler and
  // webView() without checking them again.
  void SetUp() override {
    makeBundle(configWith("<preference name=\"scheme\" value=\"app\"/>"), kBundleFiles);
    loadController();
    ASSERT_NE(webView(), nullptr);
    const auto& handlers = webView()->configuration().urlSchemeHandlers;
    auto found = handlers.find("app");
    ASSERT_NE(found, handlers.end());
    // The configuration stores handlers by their base type; the cast gives tests access to
    // schemePlugin().
    handler = std::dynamic_pointer_cast<VLMURLSchemeHandler>(found->second);
    ASSERT_NE(handler, nullptr);
  }

  // Calls the handler directly, without a page load. Callers inspect the task as soon as this
  // returns, so they rely on the whole answer being delivered before startURLSchemeTask comes
  // back.
  std::shared_ptr<RecordingTask> fetch(const std::string& url) {
    auto task = std::make_shared<RecordingTask>(url);
    handler->startURLSchemeTask(*webView(), task);
    return task;
  }

  std::shared_ptr<VLMURLSchemeHandler> handler;
};

using Headers = std::map<std::string, std::string>;

// Compared as a whole map, so an extra header fails a test just as a missing or changed one does.
Headers httpHeaders(const std::string& type) { return {{"Content-Type", type}, {"Cache-Control", "no-cache"}}; }

// Checks an HTTP answer in full: one response, the exact headers, the body, one finish.
void expectHTTP(const RecordingTask& task, int status, const std::string& type, const std::string& body) {
  // A fatal failure here returns from this helper only; the calling test runs on.
  ASSERT_EQ(task.responses, 1);
  ASSERT_TRUE(task.response);
  EXPECT_TRUE(task.response->isHTTP);
  EXPECT_EQ(task.response->statusCode, status);
  EXPECT_EQ(task.response->mimeType, type);
  EXPECT_EQ(task.response->headers, httpHeaders(type));
  EXPECT_EQ(task.body, body);
  // An empty body must mean no data call at all, not one call with zero bytes. This holds for a
  // 404 as well as for an empty file that exists.
  EXPECT_EQ(task.dataCalls, body.empty() ? 0 : 1);
  EXPECT_EQ(task.finishes, 1);
  EXPECT_EQ(task.failures, 0);
}

// ---- files of the web folder ----

struct FileCase {
  std::string url;
  int status;
  std::string type, body;
};

// Each case runs SetUp again, so no URL sees a handler that has already answered another one.
class WebFolder : public SchemeHandlerTest, public ::testing::WithParamInterface<FileCase> {};

// The type follows the extension in the request even when nothing is found: missing.mp4 gives a
// 404 typed video/mp4. That 404 is an HTTP response, unlike the answer for a media file that
// exists.
TEST_P(WebFolder, AnswersFilesWithStatusTypeAndExactHeaders) {
  const auto& c = GetParam();
  auto task = fetch(c.url);
  expectHTTP(*task, c.status, c.type, c.body);
  // The response carries the URL as requested, with query, fragment and dot segments intact, not
  // the path that was read from disk.
  EXPECT_EQ(task->response->url.absoluteString(), c.url);
}

// The extension decides between file and start page: "/some/route" has none and gets index.html,
// while "/missing.html" has one and gets a 404. Dot segments that stay inside the folder are
// resolved rather than refused, as "/sub/../sub/./page.html" shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebFolder,
    ::testing::Values(
        // No extension: the start page, typed by the request URL (none -> text/html).
        FileCase{"app://localhost/", 200, "text/html", "<html>start</html>"},
        FileCase{"app://localhost", 200, "text/html", "<html>start</html>"},
        FileCase{"app://localhost/some/route", 200, "text/html", "<html>start</html>"},
        FileCase{"app://localhost/?q=1#top", 200, "text/html", "<html>start</html>"},
        FileCase{"app://localhost/index.html", 200, "text/html", "<html>start</html>"},
        FileCase{"app://localhost/js/app.js", 200, "text/javascript", "console.log(1)"},
        FileCase{"app://localhost/css/site.css", 200, "text/css", "body{}"},
        FileCase{"app://localhost/img/logo.png", 200, "image/png", "PNG"},
        FileCase{"app://localhost/data.json", 200, "application/json", "{}"},
        FileCase{"app://localhost/blob.zzq", 200, "application/octet-stream", "blob"},
        FileCase{"app://localhost/sub/page.html", 200, "text/html", "<p>sub</p>"},
        FileCase{"app://localhost/sub/../sub/./page.html", 200, "text/html", "<p>sub</p>"},
        // An empty file exists: it is answered, with no body.
        FileCase{"app://localhost/empty.js", 200, "text/javascript", ""},
        FileCase{"app://localhost/missing.html", 404, "text/html", ""},
        FileCase{"app://localhost/missing.mp4", 404, "video/mp4", ""},
        // A folder whose name has an extension reads nothing.
        FileCase{"app://localhost/assets.v1", 404, "application/octet-stream", ""},
        FileCase{"app://localhost/page.html/", 404, "text/html", ""},
        // A NUL in the decoded path names no file.
        FileCase{"app://localhost/index.html%00.js", 404, "text/javascript", ""},
        // Only the app scheme maps to files.
        FileCase{"other://localhost/index.html", 404, "text/html", ""}),
    vlm::test::namedBy([](const FileCase& c) { return c.url; }));

// ---- confinement ----

class Escape : public SchemeHandlerTest, public ::testing::WithParamInterface<std::string> {};

// Each parameter is the part of the URL after the host.
TEST_P(Escape, PathsThatClimbOutOfTheWebFolderAnswer404) {
  // The target has to exist, or a 404 would only show that there was nothing to read.
  ASSERT_TRUE(std::filesystem::exists(bundleDir.path() + "/secret.txt"));
  auto task = fetch("app://localhost" + GetParam());
  ASSERT_TRUE(task->response);
  EXPECT_EQ(task->response->statusCode, 404);
  EXPECT_TRUE(task->response->isHTTP);
  EXPECT_EQ(task->body, "");
  EXPECT_EQ(task->finishes, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, Escape,
                         ::testing::Values("/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E/secret.txt",
                                           "/.%2e/secret.txt", "/..%2fsecret.txt", "/%2e%2e%2fsecret.txt",
                                           "/sub/../../secret.txt", "/sub/%2e%2e/%2e%2e/secret.txt",
                                           "/./../secret.txt", "//../secret.txt", "/../config.xml",
                                           "/../www/index.html", "/../../../../../../etc/passwd",
                                           // Without an extension it still must not fall back to the start page.
                                           "/../www", "/%2e%2e"),
    vlm::test::namedBy([](const std::string& path) { return path; }));

TEST_F(SchemeHandlerTest, MarkerNamesAnAbsolutePathAnywhere) {
  // A folder of its own, apart from the bundle, so only the marker can lead to it.
  TempDir elsewhere;
  const std::string path = elsewhere.write("notes/data.json", "{\"a\":1}");
  expectHTTP(*fetch("app://localhost/_app_file_" + path), 200, "application/json", "{\"a\":1}");
  // Every occurrence of the marker goes.
  expectHTTP(*fetch("app://localhost/_app_file_" + elsewhere.path() + "/_app_file_/notes/data.json"), 200,
             "application/json", "{\"a\":1}");
  // The marker lifts the confinement but not the need for the file to exist; the 404 is still
  // typed by extension.
  expectHTTP(*fetch("app://localhost/_app_file_" + elsewhere.path() + "/none.json"), 404, "application/json", "");
}

// The arguments are the decoded request path, the web folder and the start page. nullopt means
// that the request maps to no file.
TEST_F(SchemeHandlerTest, MappingNeverLeavesTheWebFolderWithoutTheMarker) {
  using H = VLMURLSchemeHandler;
  EXPECT_EQ(H::filePathForRequestPath("/a/b.js", "/w", "index.html"), "/w/a/b.js");
  EXPECT_EQ(H::filePathForRequestPath("/a/../b.js", "/w", "index.html"), "/w/b.js");
  // "/route" has no extension, so the start page is used. Its value is treated as a URL: query and
  // fragment are cut off and "%20" becomes a space.
  EXPECT_EQ(H::filePathForRequestPath("/route", "/w", "start%20page.html?x=1#y"), "/w/start page.html");
  EXPECT_EQ(H::filePathForRequestPath("/_app_file_/etc/hosts", "/w", "index.html"), "/etc/hosts");
  // One step down and two up ends above "/w", so there is no result, whereas "/a/../b.js" ends at
  // "/w/b.js".
  EXPECT_EQ(H::filePathForRequestPath("/a/../../b.js", "/w", "index.html"), std::nullopt);
  // The length of 7 keeps the NUL and what follows it. Without it the string would stop at "/a",
  // which has no extension and would map to the start page.
  EXPECT_EQ(H::filePathForRequestPath(std::string("/a\0b.js", 7), "/w", "index.html"), std::nullopt);
  // The configured start page is confined in the same way as a request path.
  EXPECT_EQ(H::filePathForRequestPath("/x", "/w", "../outside.html"), std::nullopt);
  // With the marker removed nothing is left to name a file.
  EXPECT_EQ(H::filePathForRequestPath("/_app_file_", "/w", "index.html"), std::nullopt);
}

// ---- media ----

TEST_F(SchemeHandlerTest, MediaIsAPlainResponseWithItsLength) {
  struct Case {
    std::string url, type, body;
  };
  for (const auto& c : {Case{"app://localhost/media/clip.mp4", "video/mp4", std::string("\0\1\2mp4data", 10)},
                        // The extension counts as media in any case.
                        Case{"app://localhost/media/SONG.MP3", "audio/mpeg", "ID3song"}}) {
    SCOPED_TRACE(c.url);
    auto task = fetch(c.url);
    ASSERT_TRUE(task->response);
    // This is what sets media apart from the other files, for which expectHTTP demands an HTTP
    // response.
    EXPECT_FALSE(task->response->isHTTP);
    EXPECT_EQ(task->response->statusCode, 200);
    EXPECT_EQ(task->response->mimeType, c.type);
    // The length counts bytes, NUL included: 10 for the clip and 7 for "ID3song".
    EXPECT_EQ(task->response->expectedContentLength, static_cast<long long>(c.body.size()));
    // Not even Content-Type is set; the type travels in mimeType alone.
    EXPECT_TRUE(task->response->headers.empty());
    EXPECT_EQ(task->response->url.absoluteString(), c.url);
    EXPECT_EQ(task->body, c.body);
    EXPECT_EQ(task->finishes, 1);
  }
}

TEST(SchemeHandlerTypes, MediaExtensionsAndMimeTypes) {
  // Matching ignores case but needs the whole extension: "mp" and "mp33" below are refused though
  // they resemble "mp3".
  for (const char* media : {"m4v", "mov", "mp4", "aac", "ac3", "aiff", "au", "flac", "m4a", "mp3", "wav", "MP3", "Wav"})
    EXPECT_TRUE(VLMURLSchemeHandler::isMediaExtension(media)) << media;
  for (const char* other : {"", "mp", "mp33", "html", "ogg", "mp4.txt"})
    EXPECT_FALSE(VLMURLSchemeHandler::isMediaExtension(other)) << other;

  const std::map<std::string, std::string> types = {
      {"", "text/html"},         {"html", "text/html"},         {"HTM", "text/html"},
      {"js", "text/javascript"}, {"mjs", "text/javascript"},    {"css", "text/css"},
      {"json", "application/json"}, {"svg", "image/svg+xml"},   {"png", "image/png"},
      {"JPG", "image/jpeg"},     {"wasm", "application/wasm"},  {"woff2", "font/woff2"},
      {"mp3", "audio/mpeg"},     {"mp4", "video/mp4"},          {"wav", "audio/wav"},
      {"zzq", "application/octet-stream"}, {"no such ext", "application/octet-stream"}};
  for (const auto& [extension, type] : types) EXPECT_EQ(VLMURLSchemeHandler::getMimeType(extension), type) << extension;
  // The lookup itself reports an unknown extension as an empty string; application/octet-stream is
  // getMimeType's fallback.
  EXPECT_EQ(vlm::mimeTypeForExtension("zzq"), "");
}

TEST(SchemeHandlerTypes, ParsesTheMimeTypesFormat) {
  // Tabs and spaces both separate fields, and the carriage return must not end up in "uno".
  // Extensions are stored in lower case, a type without extensions adds nothing, and a first word
  // without a slash drops its line. Text after "#" is ignored, so "trailing" is no key. The last
  // line names "one" again, and the first type given for it stays.
  const auto table = vlm::parseMimeTypes(
      "# comment text/plain txt\n"
      "application/x-one\tONE uno\r\n"
      "application/x-none\n"
      "notatype ext\n"
      "   text/x-two two   # trailing comment three\n"
      "application/x-again one\n");
  // The whole table is compared, so a stray entry from a skipped line would fail too.
  const std::map<std::string, std::string> expected = {
      {"one", "application/x-one"}, {"uno", "application/x-one"}, {"two", "text/x-two"}};
  EXPECT_EQ(table, expected);
}

// ---- plugins ----

TEST_F(SchemeHandlerTest, APluginThatTakesTheTaskAnswersItAlone) {
  // The order of registration matters here: the two that do not take the task come before the one
  // that does, and another willing plugin comes after it.
  auto silent = std::make_shared<SchemePlugin>("Silent", std::nullopt);
  auto declines = std::make_shared<SchemePlugin>("Declines", false);
  auto takes = std::make_shared<SchemePlugin>("Takes", true);
  auto after = std::make_shared<SchemePlugin>("After", true);
  controller->registerPlugin(silent, "Silent");
  controller->registerPlugin(declines, "Declines");
  controller->registerPlugin(takes, "Takes");
  controller->registerPlugin(after, "After");

  auto task = fetch("app://localhost/index.html");
  // Takes only records the task and sends nothing, so any count above zero would come from the
  // handler itself.
  EXPECT_EQ(task->responses, 0);
  EXPECT_EQ(task->dataCalls, 0);
  EXPECT_EQ(task->finishes, 0);
  ASSERT_EQ(takes->offered.size(), 1u);
  EXPECT_EQ(takes->offered[0], task);
  EXPECT_EQ(declines->offered.size(), 1u);
  // The search ends at the first plugin that returns true.
  EXPECT_TRUE(after->offered.empty());
  EXPECT_EQ(handler->schemePlugin(), takes);

  // The stop call goes to the plugin the handler remembered, not to every plugin that was asked.
  handler->stopURLSchemeTask(*webView(), task);
  ASSERT_EQ(takes->stopped.size(), 1u);
  EXPECT_EQ(takes->stopped[0], task);
  EXPECT_TRUE(declines->stopped.empty());
}

TEST_F(SchemeHandlerTest, WhenNoPluginTakesItTheLastConsultedIsKept) {
  auto declines = std::make_shared<SchemePlugin>("Declines", false);
  controller->registerPlugin(declines, "Declines");
  auto task = fetch("app://localhost/index.html");
  expectHTTP(*task, 200, "text/html", "<html>start</html>");
  ASSERT_EQ(declines->offered.size(), 1u);
  // The handler serves the file itself but still remembers the plugin that declined.
  EXPECT_EQ(handler->schemePlugin(), declines);

  // So the stop call reaches that plugin, even though it refused the task and the task has already
  // finished.
  handler->stopURLSchemeTask(*webView(), task);
  EXPECT_EQ(declines->stopped.size(), 1u);
}

// ---- engine wiring ----

class SchemeRegistration : public ShellFixture {};

TEST_F(SchemeRegistration, OnlyACustomSchemeGetsTheHandler) {
  struct Case {
    std::string config;
    // nullopt means that no handler is expected to be registered.
    std::optional<std::string> scheme;
  };
  for (const auto& c : {Case{"", std::nullopt}, Case{"<preference name=\"scheme\" value=\"file\"/>", std::nullopt},
                        Case{"<preference name=\"scheme\" value=\"myapp\"/>", "myapp"},
                        // The web view serves https itself; the app scheme becomes "app".
                        Case{"<preference name=\"scheme\" value=\"https\"/>", "app"}}) {
    SCOPED_TRACE(c.config);
    // The rounds share one fixture, so the previous controller is dropped before the bundle is
    // rebuilt, and what is checked below belongs to this config alone.
    controller.reset();
    makeBundle(configWith(c.config));
    loadController();
    ASSERT_NE(webView(), nullptr);
    auto engine = std::dynamic_pointer_cast<VLMWebViewEngine>(controller->webViewEngine());
    ASSERT_NE(engine, nullptr);
    const auto& handlers = webView()->configuration().urlSchemeHandlers;
    if (c.scheme) {
      ASSERT_EQ(handlers.size(), 1u);
      EXPECT_EQ(handlers.begin()->first, *c.scheme);
      ASSERT_NE(engine->schemeHandler, nullptr);
      // The engine and the web view configuration must hold the same object, not two handlers of
      // the same kind.
      EXPECT_EQ(handlers.begin()->second, engine->schemeHandler);
    } else {
      EXPECT_TRUE(handlers.empty());
      // Checked along with the map, so the engine may not keep a handler that it did not register.
      EXPECT_EQ(engine->schemeHandler, nullptr);
    }
  }
}

}  // namespace
