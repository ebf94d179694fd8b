// The cookie plugin (into both stores, read back filtered by host, expiry
// read with its zone and shown in the local one, bad input answered with an
// error) and the launcher plugin (can another application open a URI, and
// opening it there).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/HTTPCookie.h"
#include "platform/runtime/MainLoop.h"
#include "shell/VLMCommandQueue.h"
#include "tests/support/ShellFixture.h"

namespace {

using vlm::HTTPCookie;
using vlm::HTTPCookieStorage;
using vlm::test::ShellFixture;

struct Answer {
  // Stays at -1 until a status has been parsed, so an unfilled answer matches neither 1 for
  // success nor 9 for an error.
  int status = -1;
  Json message;
};

// Sets TZ for one scope and puts the previous value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // Copied into a string because the pointer from getenv may stop being valid once setenv
    // changes the variable. An empty optional records that TZ was not set at all.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    set(zone);
  }
  ~ScopedTimeZone() {
    if (previous_) {
      set(previous_->c_str());
    } else {
      // A TZ that was unset is removed again rather than set to empty text, which would mean
      // something else to the C library. tzset makes the library notice the change.
      unsetenv("TZ");
      tzset();
    }
  }
  static void set(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// The fields not set here keep their defaults; tests that need a certain value or path overwrite
// them on the returned copy.
HTTPCookie cookie(std::string domain, std::string name) {
  HTTPCookie c;
  c.domain = std::move(domain);
  c.name = std::move(name);
  c.value = "v";
  return c;
}

long long epochMilliseconds(const std::optional<std::chrono::system_clock::time_point>& time) {
  // A cookie without an expiry gives -1, which cannot match the positive times in the table below.
  return time ? std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count() : -1;
}

class CookieLauncherTest : public ShellFixture {
 protected:
  void SetUp() override {
    makeBundle(configWith(
        R"(<feature name="WKWebViewInjectCookie"><param name="ios-package" value="WKWebViewInjectCookie"/></feature>
           <feature name="Launcher"><param name="ios-package" value="Launcher"/></feature>)"));
    loadController();
    // The shared storage outlives a single test in this process, so it is emptied before as well
    // as after each one.
    storage().removeAll();
    // Starts from a policy other than Always, so that finding Always after setCookie proves the
    // plugin changed it.
    storage().setCookieAcceptPolicy(HTTPCookieStorage::AcceptPolicy::OnlyFromMainDocumentDomain);
  }
  void TearDown() override {
    // Evaluators capture the test's locals, which are gone by now.
    webView()->evaluator = nullptr;
    storage().removeAll();
  }

  static HTTPCookieStorage& storage() { return HTTPCookieStorage::sharedHTTPCookieStorage(); }

  // Runs one command the way the page's batches run, so answers sent during
  // the action are evaluated at once.
  void run(const std::string& id, const std::string& service, const std::string& action, const Json& args) {
    auto queue = controller->commandQueue();
    // The queue takes a batch as JSON text: an array of commands, each an array of id, service,
    // action and arguments. That makes this one command inside a batch of one.
    queue->enqueueCommandBatch(Json::array({Json::array({id, service, action, args})}).dump());
    queue->executePending();
  }

  // The answer evaluated for callback `id` (after the main loop ran dry).
  std::optional<Answer> answerFor(const std::string& id) {
    vlm::drainMainLoop();
    // The closing quote belongs to the prefix so that one id cannot match a longer one: looking
    // for e1 must not find the answer for e1g.
    const std::string prefix = "nativeCallback('" + id + "',";
    std::optional<Answer> found;
    for (const auto& script : webView()->evaluatedScripts) {
      auto at = script.find(prefix);
      if (at == std::string::npos) continue;
      EXPECT_FALSE(found) << "two answers for " << id;
      // nativeCallback('<id>',<status>,<message>,<keep>, 0)
      std::string rest = script.substr(at + prefix.size());
      const auto comma = rest.find(',');
      Answer answer;
      answer.status = std::stoi(rest.substr(0, comma));
      // Cuts the status off the front and ", 0)" off the end. From 1,null,0, 0) this leaves
      // null,0. The message may contain commas of its own, so the next line looks for the last
      // comma to separate the keep flag and parses what stands before it.
      rest = rest.substr(comma + 1, rest.size() - comma - 1 - std::string(", 0)").size());
      answer.message = Json::parse(rest.substr(0, rest.rfind(',')));
      found = answer;
    }
    return found;
  }

  // Returns the message of a getCookies answer. Without an answer it records a failure and returns
  // null, because a fatal ASSERT cannot be used in a function that returns a value; callers' size
  // checks then fail in turn.
  Json getCookies(const std::string& id, const Json& args) {
    run(id, "WKWebViewInjectCookie", "getCookies", args);
    auto answer = answerFor(id);
    if (!answer) {
      ADD_FAILURE() << "no answer to getCookies";
      return nullptr;
    }
    EXPECT_EQ(answer->status, 1);
    return answer->message;
  }
};

// ---- setCookie / getCookies ----

TEST_F(CookieLauncherTest, ASessionCookieGoesIntoBothStoresAndIsAnsweredBeforeTheWebViewStoreConfirms) {
  // Has three states: empty if the answer was not evaluated at all, otherwise whether "Cookies
  // synced" had been logged at that moment. The check below therefore demands a definite false,
  // not just the absence of true.
  std::optional<bool> syncedWhenAnswered;
  webView()->evaluator = [&](const std::string& script) -> std::optional<Json> {
    if (script.find("nativeCallback('c1',") != std::string::npos) syncedWhenAnswered = log.contains("Cookies synced");
    return Json(nullptr);
  };
  // The arguments are domain, path, name, value and expiry. A null expiry asks for a session
  // cookie.
  run("c1", "WKWebViewInjectCookie", "setCookie", Json::array({".example.com", "/app", "session", "abc", nullptr}));

  auto answer = answerFor("c1");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 1);
  EXPECT_EQ(answer->message, Json(nullptr));
  EXPECT_EQ(syncedWhenAnswered, std::optional<bool>(false));
  EXPECT_EQ(log.count("Cookies synced"), 1u);  // the store's completion did run, later

  HTTPCookie expected = cookie(".example.com", "session");
  expected.value = "abc";
  expected.path = "/app";
  // Both stores must hold the same cookie, and nothing else: the web view's store here and the
  // shared HTTP storage on the next line.
  EXPECT_EQ(platform.cookieStore.cookies, std::vector<HTTPCookie>{expected});
  EXPECT_EQ(storage().cookies(), std::vector<HTTPCookie>{expected});
  EXPECT_EQ(storage().cookieAcceptPolicy(), HTTPCookieStorage::AcceptPolicy::Always);

  // Read back: the keys, in this order, with a null date for a session cookie.
  EXPECT_EQ(getCookies("c2", Json::array({""})).dump(),
            R"([{"domain":".example.com","expireDate":null,"name":"session","path":"/app","HTTPOnly":false,)"
            R"("sessionOnly":true,"value":"abc"}])");
}

// The first expiry, 03:04:05.678 at +0100, is the instant 02:04:05.678 UTC. The store keeps the
// milliseconds, while the shown date drops them and uses the offset valid on that date: Paris
// shows +01:00 in January but +02:00 in July. St. John's, at -03:30, shows 22:34:05 on the day
// before. A fraction of .5 means 500 ms, and UTC is written as Z.
TEST_F(CookieLauncherTest, ExpiryIsReadWithItsOffsetAndShownInTheLocalZone) {
  struct Case {
    const char* expiry;
    const char* zone;
    long long epochMs;
    const char* expireDate;
  } cases[] = {
      {"2027-01-02T03:04:05.678+0100", "UTC", 1798855445678, "2027-01-02T02:04:05Z"},
      {"2027-01-02T03:04:05.678+0100", "Europe/Paris", 1798855445678, "2027-01-02T03:04:05+01:00"},
      {"2027-07-02T03:04:05.000+0100", "Europe/Paris", 1814493845000, "2027-07-02T04:04:05+02:00"},
      {"2027-01-02T02:04:05.5Z", "America/St_Johns", 1798855445500, "2027-01-01T22:34:05-03:30"},
      {"2027-01-02T00:34:05.678-01:30", "UTC", 1798855445678, "2027-01-02T02:04:05Z"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expiry) + " in " + c.zone);
    // Has to stay in scope through getCookies below, since the date is put into the local zone
    // when the cookies are read back.
    ScopedTimeZone zone(c.zone);
    platform.cookieStore.cookies.clear();
    // Evaluated scripts pile up over the whole test and answerFor rejects a second match, so each
    // command needs an id of its own, including the getCookies call with its added g.
    const std::string id = "e" + std::to_string(n++);
    run(id, "WKWebViewInjectCookie", "setCookie", Json::array({"example.com", "/", "dated", "1", c.expiry}));
    auto answer = answerFor(id);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 1) << answer->message;
    ASSERT_EQ(platform.cookieStore.cookies.size(), 1u);
    EXPECT_EQ(epochMilliseconds(platform.cookieStore.cookies[0].expires), c.epochMs);

    Json maps = getCookies(id + "g", Json::array());
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0]["expireDate"], Json(c.expireDate));
    EXPECT_EQ(maps[0]["sessionOnly"], false);
  }
}

TEST_F(CookieLauncherTest, GetCookiesKeepsTheFiltersHostAndItsDottedParentsInStoreOrder) {
  // Only the web view's store is filled, so the cookies in the answers can come from nowhere else.
  platform.cookieStore.cookies = {cookie("www.example.com", "host"), cookie("other.org", "other"),
                                  cookie(".example.com", "parent"), cookie("api.example.com", "sibling")};
  struct Case {
    Json args;
    std::vector<std::string> names;
  } cases[] = {
      {Json::array(), {"host", "other", "parent", "sibling"}},
      {Json::array({nullptr}), {"host", "other", "parent", "sibling"}},
      {Json::array({""}), {"host", "other", "parent", "sibling"}},
      {Json::array({"www.example.com"}), {"host", "parent"}},
      {Json::array({"https://www.example.com/page?q=1"}), {"host", "parent"}},
      {Json::array({"other.org"}), {"other"}},
      {Json::array({"nothing.net"}), {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Json maps = getCookies("g" + std::to_string(n++), c.args);
    std::vector<std::string> names;
    for (const auto& map : maps) names.push_back(map["name"]);
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(CookieLauncherTest, MalformedSetCookieIsAnsweredWithAnErrorAndStoresNothing) {
  // An expiry argument must be present, even if null. As text it needs a T separator, a fraction
  // of a second, a zone and a date that exists, with nothing after it; hour 24 is refused. Domain
  // and name must not be empty, and a semicolon, which ends a value in a cookie header, is refused
  // inside one.
  const Json cases[] = {
      Json::array(),
      Json::array({"example.com", "/", "n", "v"}),            // no expiry argument at all
      Json::array({42, "/", "n", "v", nullptr}),              // domain not text
      Json::array({"example.com", nullptr, "n", "v", nullptr}),
      Json::array({"example.com", "/", "n", false, nullptr}),
      Json::array({"example.com", "/", "n", "v", 1798855445}),  // a number is no expiry text
      Json::array({"example.com", "/", "n", "v", "2027-01-02T03:04:05+0100"}),       // no milliseconds
      Json::array({"example.com", "/", "n", "v", "2027-01-02T03:04:05.678"}),        // no zone
      Json::array({"example.com", "/", "n", "v", "2027-01-02 03:04:05.678+0100"}),
      Json::array({"example.com", "/", "n", "v", "2027-02-30T03:04:05.678+0100"}),   // no such day
      Json::array({"example.com", "/", "n", "v", "2027-01-02T24:00:00.000+0000"}),
      Json::array({"example.com", "/", "n", "v", "2027-01-02T03:04:05.678+0100 "}),
      Json::array({"example.com", "/", "n", "v", "tomorrow"}),
      Json::array({"example.com", "/", "", "v", nullptr}),   // no name
      Json::array({"", "/", "n", "v", nullptr}),             // no domain
      Json::array({"example.com", "/", "n", "a;b", nullptr}),
  };
  int n = 0;
  for (const auto& args : cases) {
    SCOPED_TRACE(args.dump());
    const std::string id = "m" + std::to_string(n++);
    run(id, "WKWebViewInjectCookie", "setCookie", args);
    auto answer = answerFor(id);
    ASSERT_TRUE(answer);
    // 9 is the status for an error, where a successful command answers 1. The message must be
    // non-empty text, but its wording is left open.
    EXPECT_EQ(answer->status, 9);
    EXPECT_TRUE(answer->message.is_string() && !answer->message.get<std::string>().empty()) << answer->message;
  }
  // Checked once after the loop, so a cookie stored by any one of the malformed cases would show
  // up here.
  EXPECT_TRUE(platform.cookieStore.cookies.empty());
  EXPECT_TRUE(storage().cookies().empty());

  // The plugin keeps working afterwards.
  run("ok", "WKWebViewInjectCookie", "setCookie", Json::array({"example.com", "/", "n", "v", nullptr}));
  auto answer = answerFor("ok");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 1);
}

// ---- Launcher ----

TEST_F(CookieLauncherTest, LauncherAnswersWhetherAnotherApplicationCanOpenTheUri) {
  // Only mailto can be opened in this test. "zoom:meeting" has an unknown scheme and "not a uri"
  // cannot be opened either, and both get the same answer.
  platform.openableSchemes = {"mailto"};
  const Answer missing{9, "Missing option: 'uri' required."};
  const Answer noApp{9, "No app installed that can handle that uri."};
  const Answer ok{1, nullptr};
  // The inner braces build an options object within the argument array, as in [{"uri":5}]. A uri
  // that is absent, not text, or not inside such an object counts as missing.
  struct Case {
    Json args;
    Answer expected;
  } cases[] = {
      {Json::array(), missing},
      {Json::array({"mailto:a@example.com"}), missing},  // not an options map
      {Json::array({Json::object()}), missing},
      {Json::array({{{"uri", 5}}}), missing},
      {Json::array({{{"url", "mailto:a@example.com"}}}), missing},
      {Json::array({{{"uri", "mailto:a@example.com"}}}), ok},
      {Json::array({{{"uri", "zoom:meeting"}}}), noApp},
      {Json::array({{{"uri", "not a uri"}}}), noApp},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Both actions run through the same table, because they must check their options alike and
    // answer with the same messages. They differ only in whether a URL is opened.
    for (const char* action : {"canLaunch", "launch"}) {
      SCOPED_TRACE(std::string(action) + " " + c.args.dump());
      const std::string id = "l" + std::to_string(n++);
      // The list of opened URLs grows over the whole test, so each run is measured against its own
      // starting count.
      const std::size_t openedBefore = platform.openedURLs.size();
      std::optional<std::size_t> openedWhenAnswered;
      // Captures the id and the counter of this pass by reference. It stays usable because the
      // next pass replaces it before running a command, and TearDown clears the last one.
      webView()->evaluator = [&](const std::string& script) -> std::optional<Json> {
        if (script.find("nativeCallback('" + id + "',") != std::string::npos) {
          openedWhenAnswered = platform.openedURLs.size();
        }
        return Json(nullptr);
      };
      run(id, "Launcher", action, c.args);
      auto answer = answerFor(id);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, c.expected.status);
      EXPECT_EQ(answer->message, c.expected.message);
      // Only launch with an openable uri may add a URL. canLaunch must leave the list alone even
      // when it answers ok.
      const bool opens = std::string(action) == "launch" && c.expected.status == 1;
      EXPECT_EQ(platform.openedURLs.size(), openedBefore + (opens ? 1 : 0));
      // launch opens the URL before it answers.
      if (opens) {
        EXPECT_EQ(platform.openedURLs.back(), "mailto:a@example.com");
        // The count seen while the answer was evaluated already includes the new URL, which proves
        // the order. Had the answer come first, it would equal openedBefore.
        EXPECT_EQ(openedWhenAnswered, std::optional<std::size_t>(openedBefore + 1));
      }
    }
  }
}

}  // namespace
