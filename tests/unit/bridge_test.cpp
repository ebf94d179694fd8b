// The bridge: decoding commands, the command queue, plugin results and the
// callback channel back to the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/runtime/Base64.h"
#include "platform/runtime/MainLoop.h"
#include "shell/VLMCommandDelegateImpl.h"
#include "shell/VLMCommandQueue.h"
#include "shell/VLMInvokedUrlCommand.h"
#include "shell/VLMPlugin.h"
#include "shell/VLMPluginRegistry.h"
#include "shell/VLMPluginResult.h"
#include "tests/support/ShellFixture.h"

using vlm::test::ShellFixture;

namespace {

// Records what reaches it and answers as asked.
class Probe : public VLMNamedPlugin<Probe> {
 public:
  static constexpr const char* kClassName = "Probe";
  // Static because the shell creates the plugin itself, leaving the test no instance to inspect.
  // SetUp resets this state between tests.
  static inline std::vector<std::string> calls;
  static inline int instances = 0;
  static inline std::function<void(Probe&, const VLMInvokedUrlCommand&)> onRun;

  Probe() { ++instances; }
  const VLMActionTable& actions() const override {
    // Built once and shared by the instances; it maps the action names a page sends to member
    // functions.
    static const VLMActionTable table = VLMActionTable::of<Probe>({{"run", &Probe::run}, {"boom", &Probe::boom}});
    return table;
  }
  void run(const VLMInvokedUrlCommand& command) {
    // Recorded before the hook runs, so a hook that looks at calls already finds its own command
    // there.
    calls.push_back(command.arguments().dump());
    if (onRun) onRun(*this, command);
  }
  // Leaves no trace in calls; tests use it to show that the queue survives an exception.
  void boom(const VLMInvokedUrlCommand&) { throw std::runtime_error("boom"); }
};

// Builds the wire form of a command. An empty id becomes null, meaning that no answer is wanted:
// command("", "Probe", "run", Json::array({"a"})) gives [null,"Probe","run",["a"]].
Json command(const std::string& id, const std::string& service, const std::string& action, Json args) {
  return Json::array({id.empty() ? Json(nullptr) : Json(id), service, action, std::move(args)});
}

class BridgeTest : public ShellFixture {
 protected:
  void SetUp() override {
    Probe::calls.clear();
    Probe::instances = 0;
    // An earlier test's hook may hold references to locals and a fixture that no longer exist.
    Probe::onRun = nullptr;
    // The class must be registered before the controller looks up the plugins that config.xml
    // names.
    VLMPluginRegistry::shared().add<Probe>();
    makeBundle(configWith(R"(<feature name="Probe"><param name="ios-package" value="Probe"/></feature>)"));
    loadController();
  }
  VLMCommandQueue& queue() { return *controller->commandQueue(); }
  // An unchecked downcast: it holds as long as the controller creates a VLMCommandDelegateImpl as
  // its delegate.
  VLMCommandDelegateImpl& delegate() { return static_cast<VLMCommandDelegateImpl&>(*controller->commandDelegate()); }
  // The callback texts the page was asked to evaluate.
  std::vector<std::string> callbacks() const {
    std::vector<std::string> out;
    for (const auto& script : webView()->evaluatedScripts) {
      // The shell evaluates other scripts too; this keeps the tests independent of them.
      if (script.find("nativeCallback(") != std::string::npos) out.push_back(script);
    }
    return out;
  }
  // A batch text of `n` Probe.run commands, padded so it is exactly `length` characters.
  static std::string batchOfLength(std::size_t length, const std::string& tag) {
    std::string head = "[[null,\"Probe\",\"run\",[\"" + tag + "\",\"";
    std::string tail = "\"]]]";
    // `length` must be at least head plus tail, or the unsigned subtraction wraps. With the tag
    // "sync" the head has 30 characters and the tail 4, so a length of 4095 takes 4061 x's.
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
  }
};

}  // namespace

// ---- commands ----

TEST(InvokedUrlCommand, DecodesTheWireFormAndBinaryArguments) {
  const auto bytes = vlm::base64Encode(Bytes{0, 1, 2});
  // A null callback id is legal, and elements after the fourth are ignored.
  auto decoded = VLMInvokedUrlCommand::commandFromJson(Json::array(
      {nullptr, "Device", "getInfo",
       Json::array({Json{{"VLMType", "ArrayBuffer"}, {"data", bytes}}, Json{{"VLMType", "ArrayBuffer"}},
                    Json{{"VLMType", "ArrayBuffer"}, {"data", "not base64!"}}, "plain"}),
       "ignored extra"}));
  // The checks below dereference the optional, so the test has to stop here if decoding failed.
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->callbackId());
  EXPECT_EQ(decoded->className(), "Device");
  EXPECT_EQ(decoded->methodName(), "getInfo");
  EXPECT_EQ(decoded->argumentAtIndex(0), Json::binary(Bytes{0, 1, 2}));
  EXPECT_EQ(decoded->argumentAtIndex(1), (Json{{"VLMType", "ArrayBuffer"}}));  // no "data": stays a map
  EXPECT_EQ(decoded->argumentAtIndex(2, "default"), "default");              // bad Base64 decodes to nothing
}

TEST(InvokedUrlCommand, RejectsShapesThatAreNotCommands) {
  // In turn: a number, too few elements, an object, a callback id that is neither string nor null,
  // arguments that are not an array, and a null service name.
  for (const Json& body : {Json(42), Json::array({"a", "b", "c"}), Json::object(),
                           Json::array({1, "S", "a", Json::array()}), Json::array({"id", "S", "a", "not args"}),
                           Json::array({"id", nullptr, "a", Json::array()})}) {
    EXPECT_FALSE(VLMInvokedUrlCommand::commandFromJson(body)) << body.dump();
  }
}

TEST(InvokedUrlCommand, ArgumentAtIndexFallsBackToTheDefault) {
  VLMInvokedUrlCommand command(Json::array({"text", nullptr, 7}), "cb", "S", "a");
  struct Case {
    std::size_t index;
    std::optional<VLMArgumentClass> cls;
    Json expected;
  } cases[] = {
      {0, std::nullopt, "text"},  {0, VLMArgumentClass::String, "text"}, {0, VLMArgumentClass::Number, "dflt"},
      {1, std::nullopt, "dflt"},  {2, VLMArgumentClass::String, "dflt"}, {2, VLMArgumentClass::Number, 7},
      {5, std::nullopt, "dflt"},
  };
  // A null argument counts as missing even when no class is asked for. A value of another class
  // and an index past the end also give the default instead of an error.
  for (const auto& c : cases) EXPECT_EQ(command.argumentAtIndex(c.index, "dflt", c.cls), c.expected) << c.index;
}

// ---- results ----

TEST(PluginResult, MessagesEncodeAsTheirJsonText) {
  struct Case {
    VLMPluginResult::Ptr result;
    std::string json;
  } cases[] = {
      {VLMPluginResult::resultWithStatus(VLMCommandStatus::OK), "null"},
      {VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, "a\"b"), R"("a\"b")"},
      {VLMPluginResult::resultWithStatusMessageAsInt(VLMCommandStatus::OK, -5), "-5"},
      {VLMPluginResult::resultWithStatusMessageAsNSUInteger(VLMCommandStatus::OK, 18446744073709551615ull),
       "18446744073709551615"},
      {VLMPluginResult::resultWithStatusMessageAsDouble(VLMCommandStatus::OK, 1.5), "1.5"},
      {VLMPluginResult::resultWithStatusMessageAsBool(VLMCommandStatus::OK, true), "true"},
      {VLMPluginResult::resultWithStatusMessageAsArray(VLMCommandStatus::OK, Json::array({1, "x"})), R"([1,"x"])"},
      {VLMPluginResult::resultWithStatusMessageToErrorObject(VLMCommandStatus::Error, 3), R"({"code":3})"},
      {VLMPluginResult::resultWithStatusMessageAsArrayBuffer(VLMCommandStatus::OK, Bytes{0, 1, 2}),
       R"({"VLMType":"ArrayBuffer","data":"AAEC"})"},
      {VLMPluginResult::resultWithStatusMessageAsMultipart(VLMCommandStatus::OK, Json::array({"s", Json::binary(Bytes{255})})),
       R"({"VLMType":"MultiPart","messages":["s",{"VLMType":"ArrayBuffer","data":"/w=="}]})"},
  };
  // The largest 64-bit value has to come out unsigned, not as -1. Binary data is wrapped in a
  // tagged Base64 object, also when it sits inside a multipart message: the single byte 255
  // becomes "/w==".
  for (const auto& c : cases) EXPECT_EQ(c.result->argumentsAsJSON(), c.json);
}

TEST(PluginResult, UnencodableMessageStillGivesWellFormedJavaScript) {
  vlm::LogCapture log;
  // These two bytes are not valid UTF-8, so the string has no JSON form. The result falls back to
  // null, since an empty text would leave a hole in the argument list of the callback script.
  auto result = VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, std::string("\xff\xfe", 2));
  EXPECT_EQ(result->argumentsAsJSON(), "null");
  ASSERT_EQ(log.lines().size(), 1u);
  // rfind with position 0 tests for a prefix; the rest of the line is left unchecked.
  EXPECT_EQ(log.lines()[0].rfind("NSArray JSONString error: ", 0), 0u);
}

TEST(PluginResult, StatusDescriptions) {
  // Listed in the order of the numeric codes, 0 to 9. The page receives these numbers (1 for OK, 9
  // for Error), so the codes are part of the protocol and must not shift.
  const char* expected[] = {"No result", "OK", "Class not found", "Illegal access", "Instantiation error",
                            "Malformed url", "IO error", "Invalid action", "JSON error", "Error"};
  for (unsigned code = 0; code < 10; ++code) {
    EXPECT_STREQ(VLMCommandStatusDescription(static_cast<VLMCommandStatus>(code)), expected[code]);
  }
}

// ---- the callback channel ----

TEST_F(BridgeTest, ResultBecomesTheBridgeCallback) {
  delegate().sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, "ab"), "Cam123");
  auto keep = VLMPluginResult::resultWithStatus(VLMCommandStatus::OK);
  // Sets the fourth argument of nativeCallback to 1, which tells the page to keep the callback for
  // further results.
  keep->setKeepCallbackAsBool(true);
  delegate().sendPluginResult(keep, "Cam124");
  // Sent outside a running command, the results wait for the main loop.
  vlm::drainMainLoop();
  EXPECT_EQ(callbacks(), (std::vector<std::string>{
                             "velum.require('velum/exec').nativeCallback('Cam123',1,\"ab\",0, 0)",
                             "velum.require('velum/exec').nativeCallback('Cam124',1,null,1, 0)"}));
}

TEST_F(BridgeTest, InvalidCallbackIdsAreRefused) {
  // Too long by one character, a space, a quote and no id at all. The id is pasted into a quoted
  // JavaScript string, which a quote would end early.
  for (const std::optional<std::string>& id :
       {std::optional<std::string>(std::string(101, 'a')), std::optional<std::string>("a b"),
        std::optional<std::string>("a'b"), std::optional<std::string>(std::nullopt)}) {
    log.clear();
    delegate().sendPluginResult(VLMPluginResult::resultWithStatus(VLMCommandStatus::OK), id);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Invalid callback id received by sendPluginResult"});
  }
  log.clear();
  // "INVALID" is a value of its own: it passes without a log line and produces no callback.
  delegate().sendPluginResult(VLMPluginResult::resultWithStatus(VLMCommandStatus::OK), "INVALID");
  delegate().sendPluginResult(VLMPluginResult::resultWithStatus(VLMCommandStatus::OK), std::string(100, 'a'));
  vlm::drainMainLoop();
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(callbacks().size(), 1u);  // only the 100-character id
}

TEST_F(BridgeTest, ResultFromABackgroundThreadIsEvaluatedOnTheMainThreadLater) {
  std::thread worker([&] {
    delegate().sendPluginResult(VLMPluginResult::resultWithStatusMessageAsInt(VLMCommandStatus::OK, 1), "bg1");
  });
  // After the join the result has certainly been sent, so the empty list shows that it is waiting
  // for the main loop and not for the worker.
  worker.join();
  EXPECT_TRUE(callbacks().empty());
  vlm::drainMainLoop();
  EXPECT_EQ(callbacks().size(), 1u);
}

TEST_F(BridgeTest, ResultsDuringACommandAreEvaluatedAtOnceUnlessDelayed) {
  Probe::onRun = [this](Probe&, const VLMInvokedUrlCommand& cmd) {
    delegate().sendPluginResult(VLMPluginResult::resultWithStatus(VLMCommandStatus::OK), cmd.callbackId());
    // This check runs inside the command: "now" finds its callback already evaluated, while
    // "later" finds none because its flush delays the scripts.
    EXPECT_EQ(callbacks().size(), cmd.callbackId() == "now" ? 1u : 0u);
  };
  queue().enqueueCommandBatch(Json::array({command("now", "Probe", "run", Json::array())}).dump());
  queue().executePending();
  // Removes the script of "now", so that both counts for "later" start from zero.
  webView()->evaluatedScripts.clear();
  queue().enqueueCommandBatch(Json::array({command("later", "Probe", "run", Json::array())}).dump());
  // Runs the queue in place of executePending(), holding the scripts back until the loop turns.
  delegate().flushCommandQueueWithDelayedJs();
  EXPECT_EQ(Probe::calls.size(), 2u);
  vlm::drainMainLoop();
  EXPECT_EQ(callbacks().size(), 1u);
}

TEST_F(BridgeTest, EvaluatedScriptReturningABatchRunsIt) {
  webView()->evaluator = [](const std::string& script) -> std::optional<Json> {
    if (script.find("fireDocumentEvent") != std::string::npos) {
      // The script's value is a string holding a batch, not a JSON array, hence the dump().
      return Json::array({Json::array({nullptr, "Probe", "run", Json::array({"fetched"})})}).dump();
    }
    return Json(nullptr);
  };
  delegate().evalJs("velum.fireDocumentEvent('x');");
  vlm::drainMainLoop();
  EXPECT_EQ(Probe::calls, std::vector<std::string>{R"(["fetched"])"});
}

TEST_F(BridgeTest, PathForResourceSearchesTheWebFolder) {
  bundleDir.write("www/img/a/c.js", "x");
  EXPECT_EQ(delegate().pathForResource("index.html"), bundleDir.path() + "/www/index.html");
  EXPECT_EQ(delegate().pathForResource("img/a/c.js"), bundleDir.path() + "/www/img/a/c.js");
  EXPECT_FALSE(delegate().pathForResource("img/missing.js"));
  // config.xml does exist one level above www, so this fails because the path leaves the web
  // folder, not because the file is absent.
  EXPECT_FALSE(delegate().pathForResource("../config.xml"));
}

// ---- the command queue ----

TEST_F(BridgeTest, ServiceNamesIgnoreLetterCase) {
  for (const char* name : {"Probe", "probe", "PROBE"}) {
    // The test's messages carry a null id, so no result is expected; the name travels as the
    // argument.
    webView()->postMessage("velum", command("", name, "run", Json::array({name})));
  }
  EXPECT_EQ(Probe::calls.size(), 3u);
  // The three spellings resolve to one plugin object, so state kept in a plugin is not split by
  // spelling.
  EXPECT_EQ(Probe::instances, 1);
  EXPECT_EQ(controller->getCommandInstance("pRoBe"), controller->getCommandInstance("Probe"));
}

TEST_F(BridgeTest, MissingPluginAndMissingActionAreLoggedAndAnswerNothing) {
  VLMInvokedUrlCommand missingPlugin(Json::array(), "cb1", "Nope", "run");
  VLMInvokedUrlCommand missingAction(Json::array(), "cb2", "Probe", "fly");
  // execute() reports by its return value whether the command reached an action.
  EXPECT_FALSE(queue().execute(missingPlugin));
  EXPECT_FALSE(queue().execute(missingAction));
  EXPECT_TRUE(queue().execute(VLMInvokedUrlCommand(Json::array(), "cb3", "Probe", "run")));
  EXPECT_TRUE(log.contains(
      "ERROR: Plugin 'Nope' not found, or is not a VLMPlugin. Check your plugin mapping in config.xml."));
  EXPECT_TRUE(log.contains("ERROR: Method 'fly:' not defined in Plugin 'Probe'"));
  vlm::drainMainLoop();
  // The failed commands had usable ids, yet the page gets no error callback; the log is where they
  // show. "cb3" stays silent too, since no hook is set to answer it.
  EXPECT_TRUE(callbacks().empty());
}

TEST_F(BridgeTest, BadInputNeverStopsTheQueue) {
  queue().enqueueCommandBatch("this is not json");
  queue().enqueueCommandBatch(R"({"not":"an array"})");
  // Four entries that fail in different ways (too short, not an array, unknown service, throwing
  // action), then a good one that still has to run.
  queue().enqueueCommandBatch(Json::array({Json::array({"cb", "Probe"}), 17, command("", "Nowhere", "run", Json::array()),
                                           command("", "Probe", "boom", Json::array()),
                                           command("", "Probe", "run", Json::array({"after"}))})
                                  .dump());
  queue().executePending();
  webView()->postMessage("velum", Json{{"not", "a command"}});
  webView()->postMessage("velum", command("", "Probe", "boom", Json::array()));
  webView()->postMessage("velum", command("", "Probe", "run", Json::array({"last"})));
  EXPECT_EQ(Probe::calls, (std::vector<std::string>{R"(["after"])", R"(["last"])"}));
  // An exception must not leave the queue marked as executing, or later runs would be taken for
  // re-entry and do nothing.
  EXPECT_FALSE(queue().currentlyExecuting());
}

TEST_F(BridgeTest, LongBatchesDecodeInTheBackgroundAndKeepArrivalOrder) {
  const std::string shortBatch = batchOfLength(4095, "sync");
  const std::string longBatch = batchOfLength(4096, "async");
  // The two batches sit on either side of the threshold: 4095 characters are decoded at once, 4096
  // in the background.
  ASSERT_EQ(shortBatch.size(), 4095u);
  ASSERT_EQ(longBatch.size(), 4096u);
  std::vector<std::function<void()>> heldDecodes;
  // Replaces the background runner with a list, so the test decides when the decode happens and
  // can look at the queue before it.
  queue().setBackgroundRunner([&](std::function<void()> task) { heldDecodes.push_back(std::move(task)); });

  queue().enqueueCommandBatch(shortBatch);
  queue().executePending();
  EXPECT_TRUE(heldDecodes.empty());    // decoded at once
  ASSERT_EQ(Probe::calls.size(), 1u);  // and run

  Probe::calls.clear();
  queue().enqueueCommandBatch(Json::array({command("", "Probe", "run", Json::array({"before"}))}).dump());
  queue().enqueueCommandBatch(longBatch);
  // This batch is decoded at once, although the long one ahead of it is still undecoded; order has
  // to come from the queue, not from the time of decoding.
  queue().enqueueCommandBatch(Json::array({command("", "Probe", "run", Json::array({"after"}))}).dump());
  ASSERT_EQ(heldDecodes.size(), 1u);  // only the long one went to the background
  queue().executePending();
  ASSERT_EQ(Probe::calls, std::vector<std::string>{R"(["before"])"});  // the run waits for the decode

  std::thread decoder(heldDecodes.front());  // decode on another thread, as the pool would
  decoder.join();
  // Nobody calls executePending() again: the finished decode makes the queue resume by itself
  // through the main loop.
  ASSERT_TRUE(vlm::spinUntil([] { return Probe::calls.size() == 3; }));
  EXPECT_EQ(Probe::calls[0], R"(["before"])");
  // A prefix is enough, as the rest of the argument is padding.
  EXPECT_EQ(Probe::calls[1].rfind(R"(["async",)", 0), 0u);
  EXPECT_EQ(Probe::calls[2], R"(["after"])");
}

// Commands take exactly 3 ms of the queue's clock each.
double gFakeNow = 1000;
// Time in seconds that moves only when a test advances it, so slices do not depend on the
// machine's speed.
double fakeClock() { return gFakeNow; }

TEST_F(BridgeTest, SlowCommandsYieldAfterAboutEightMilliseconds) {
  queue().setClock(fakeClock);
  Probe::onRun = [](Probe&, const VLMInvokedUrlCommand&) { gFakeNow += 0.003; };
  Json batch = Json::array();
  for (int i = 0; i < 6; ++i) batch.push_back(command("", "Probe", "run", Json::array({i})));
  queue().enqueueCommandBatch(batch.dump());
  queue().enqueueCommandBatch(Json::array({command("", "Probe", "run", Json::array({"next"}))}).dump());
  queue().executePending();
  // The elapsed time is 3, 6 and then 9 ms, so the run yields after the third command. Four
  // remain: three of this batch and "next".
  EXPECT_EQ(Probe::calls.size(), 3u);  // 3 + 3 + 3 ms passes the 8 ms slice
  // Having yielded, the queue is idle rather than blocked, and new calls may enter it.
  EXPECT_FALSE(queue().currentlyExecuting());
  // The main loop carries on with the remaining four, making 7, across the border between the two
  // batches.
  ASSERT_TRUE(vlm::spinUntil([] { return Probe::calls.size() == 7; }));
  EXPECT_EQ(Probe::calls.back(), R"(["next"])");
}

TEST_F(BridgeTest, ReentryDoesNotStartANestedRun) {
  int depth = 0, maxDepth = 0;
  Probe::onRun = [&](Probe&, const VLMInvokedUrlCommand& cmd) {
    // A nested run would enter this hook again before the decrement below and raise maxDepth to 2.
    maxDepth = std::max(maxDepth, ++depth);
    if (cmd.arguments()[0] == "outer") {
      // As if evaluated JavaScript handed back a further batch.
      queue().enqueueCommandBatch(Json::array({command("", "Probe", "run", Json::array({"inner"}))}).dump());
      // Called from within a command this returns without running anything, so calls still holds
      // just "outer". The run already in progress picks up "inner" once the outer command returns.
      queue().executePending();
      EXPECT_EQ(Probe::calls.size(), 1u);
    }
    --depth;
  };
  queue().enqueueCommandBatch(Json::array({command("", "Probe", "run", Json::array({"outer"}))}).dump());
  queue().executePending();
  EXPECT_EQ(Probe::calls, (std::vector<std::string>{R"(["outer"])", R"(["inner"])"}));
  EXPECT_EQ(maxDepth, 1);
}

TEST_F(BridgeTest, ThreadWarningForSlowActions) {
  // 15 ms of real time on the calling thread is enough to draw the warning.
  Probe::onRun = [](Probe&, const VLMInvokedUrlCommand&) { std::this_thread::sleep_for(std::chrono::milliseconds(15)); };
  queue().execute(VLMInvokedUrlCommand(Json::array(), std::nullopt, "Probe", "run"));
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  // The measured time varies, so the text before it and the text after it are compared separately.
  EXPECT_EQ(lines.back().rfind("THREAD WARNING: ['Probe'] took '", 0), 0u);
  EXPECT_NE(lines.back().find("' ms. Plugin should use a background thread."), std::string::npos);
}

TEST_F(BridgeTest, FetchingThePagesBatch) {
  webView()->evaluator = [](const std::string& script) -> std::optional<Json> {
    // Matches this exact script and answers it with a batch; other scripts evaluate to null.
    if (script == "velum.require('velum/exec').nativeFetchMessages()") {
      return Json::array({Json::array({nullptr, "Probe", "run", Json::array({"queued"})})}).dump();
    }
    return Json(nullptr);
  };
  // A bare string instead of a command: it makes the shell ask the page for the batch it has
  // queued.
  webView()->postMessage("velum", "fetch");
  vlm::drainMainLoop();
  EXPECT_EQ(Probe::calls, std::vector<std::string>{R"(["queued"])"});
}

// ---- the reply channel ----

TEST_F(BridgeTest, FirstResultAnswersTheReplyAndTheRestTakeTheScript) {
  // Answers by what the command asks for: a value, an error, bytes, a stream
  // of three results, or nothing at all.
  Probe::onRun = [this](Probe&, const VLMInvokedUrlCommand& cmd) {
    const std::string what = cmd.argumentAtIndex(0).get<std::string>();
    const auto& id = cmd.callbackId();
    if (what == "value") {
      delegate().sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, "it's"), id);
    } else if (what == "error") {
      delegate().sendPluginResult(VLMPluginResult::resultWithStatusMessageToErrorObject(VLMCommandStatus::Error, 5), id);
    } else if (what == "bytes") {
      delegate().sendPluginResult(
          VLMPluginResult::resultWithStatusMessageAsArrayBuffer(VLMCommandStatus::OK, Bytes{1, 2, 3}), id);
    } else if (what == "stream") {
      for (int i = 1; i <= 3; ++i) {
        auto result = VLMPluginResult::resultWithStatusMessageAsInt(VLMCommandStatus::OK, i);
        // Results 1 and 2 keep the callback open and 3 closes it.
        result->setKeepCallbackAsBool(i < 3);
        delegate().sendPluginResult(result, id);
      }
    }
  };
  struct Case {
    const char* what;
    std::vector<std::string> replies;
    std::vector<std::string> scripts;
  };
  // A reply is the text [status, message, keep]. Of the stream, result 1 answers as [1,1,1]; a
  // reply can be answered once, so results 2 and 3 go out as callback scripts.
  const Case cases[] = {
      {"value", {R"([1,"it's",0])"}, {}},
      {"error", {R"([9,{"code":5},0])"}, {}},
      {"bytes", {R"([1,{"VLMType":"ArrayBuffer","data":"AQID"},0])"}, {}},
      {"stream",
       {"[1,1,1]"},
       {"velum.require('velum/exec').nativeCallback('P1',1,2,1, 0)",
        "velum.require('velum/exec').nativeCallback('P1',1,3,0, 0)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The web view is shared by the cases, so an earlier case's scripts would show up in
    // callbacks().
    webView()->evaluatedScripts.clear();
    auto reply = webView()->postMessageWithReply("velumReply", command("P1", "Probe", "run", Json::array({c.what})));
    ASSERT_TRUE(reply);
    vlm::drainMainLoop();
    EXPECT_EQ(reply->answers, c.replies);
    EXPECT_FALSE(reply->dropped);
    EXPECT_EQ(callbacks(), c.scripts);
  }
}

TEST_F(BridgeTest, ReplyAnsweredLaterFromAnotherThreadOnTheMainThread) {
  std::thread worker;
  Probe::onRun = [&](Probe&, const VLMInvokedUrlCommand& cmd) {
    // The id is copied, because the command reference may not outlive the hook while the worker is
    // still sleeping.
    worker = std::thread([this, id = cmd.callbackId()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      delegate().sendPluginResult(VLMPluginResult::resultWithStatusMessageAsInt(VLMCommandStatus::OK, 7), id);
    });
  };
  auto reply = webView()->postMessageWithReply("velumReply", command("Later1", "Probe", "run", Json::array()));
  EXPECT_TRUE(reply->answers.empty());
  // Join before `worker` is destroyed, as destroying a joinable std::thread ends the program. The
  // answer is then queued, and the drain delivers it.
  worker.join();
  vlm::drainMainLoop();
  EXPECT_EQ(reply->answers, std::vector<std::string>{"[1,7,0]"});
  EXPECT_TRUE(reply->answeredOnMainThread);
  EXPECT_TRUE(callbacks().empty());
}

// The page-side script warms the channel at load with a message of its own:
// it is answered at once and runs nothing.
TEST_F(BridgeTest, TheChannelsWarmUpIsAnsweredAtOnceAndRunsNothing) {
  log.clear();
  auto warmup = webView()->postMessageWithReply("velumReply", Json("warmup"));
  // One empty answer, already there before the main loop has been drained.
  EXPECT_EQ(warmup->answers, std::vector<std::string>{""});
  EXPECT_TRUE(Probe::calls.empty());
  // The string must not be treated as a malformed command, which would be logged.
  EXPECT_TRUE(log.lines().empty());
  vlm::drainMainLoop();
  EXPECT_TRUE(callbacks().empty());
}

TEST_F(BridgeTest, UnansweredRepliesAreDroppedWhenThePageGoes) {
  auto silent = webView()->postMessageWithReply("velumReply", command("Quiet1", "Probe", "run", Json::array()));
  // No usable id: nothing could ever answer it, so it goes at once.
  auto noId = webView()->postMessageWithReply("velumReply", command("", "Probe", "run", Json::array()));
  auto badId = webView()->postMessageWithReply("velumReply", command("a'b", "Probe", "run", Json::array()));
  // A missing or unusable id does not stop the command itself: all three ran, and only the reply
  // differs.
  EXPECT_EQ(Probe::calls.size(), 3u);
  EXPECT_FALSE(silent->dropped);
  EXPECT_TRUE(noId->dropped);
  EXPECT_TRUE(badId->dropped);

  // A finished navigation means a new page, so replies still held for the old one are released.
  webView()->finishNavigation();
  EXPECT_TRUE(silent->dropped);
  // A result that turns up after the page went takes the script path.
  delegate().sendPluginResult(VLMPluginResult::resultWithStatus(VLMCommandStatus::OK), "Quiet1");
  vlm::drainMainLoop();
  EXPECT_TRUE(silent->answers.empty());
  // The id no longer has a reply waiting, so the late result finds its way out as an ordinary
  // callback.
  EXPECT_EQ(callbacks().size(), 1u);
}

TEST_F(BridgeTest, AGroupOfCommandsIsAnsweredWithTheResultsGivenAtOnce) {
  std::thread worker;
  Probe::onRun = [&](Probe&, const VLMInvokedUrlCommand& cmd) {
    const std::string what = cmd.argumentAtIndex(0).get<std::string>();
    const auto id = cmd.callbackId();
    if (what == "now") {
      // The command without an id also gets here, where value_or turns its missing id into an
      // empty message.
      auto result = VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, id.value_or(""));
      result->setKeepCallbackAsBool(true);
      delegate().sendPluginResult(result, id);
      // The second result for the same id: the first one has used up the command's place in the
      // group reply, so this one goes by script.
      delegate().sendPluginResult(VLMPluginResult::resultWithStatus(VLMCommandStatus::OK), id);
    } else if (what == "later") {
      worker = std::thread([this, id] {
        delegate().sendPluginResult(VLMPluginResult::resultWithStatusMessageAsInt(VLMCommandStatus::OK, 2), id);
      });
    }
  };
  // One reply serves four commands. Each entry of the answer is [index, status, message, keep],
  // where the index is the command's place in the group.
  auto reply = webView()->postMessageWithReply(
      "velumReply", Json::array({command("G1", "Probe", "run", Json::array({"now"})),
                                 command("G2", "Probe", "run", Json::array({"later"})),
                                 command("", "Probe", "run", Json::array({"now"})),
                                 command("G4", "Probe", "run", Json::array({"now"}))}));
  // Makes sure that G2's result has been sent before the loop is drained; its slot, index 1, is
  // absent from the group answer because it came too late.
  worker.join();
  vlm::drainMainLoop();
  EXPECT_EQ(Probe::calls.size(), 4u);
  // Index and result of each first answer given while the group ran; the
  // command without an id has nowhere to answer.
  EXPECT_EQ(reply->answers, std::vector<std::string>{R"([[0,1,"G1",1],[3,1,"G4",1]])"});
  // The rest by script; the worker's answer may come before or after the
  // second results of G1 and G4 (different callbacks keep no order).
  auto scripts = callbacks();
  // Sorting makes the comparison independent of when the worker's result arrived.
  std::sort(scripts.begin(), scripts.end());
  EXPECT_EQ(scripts, (std::vector<std::string>{"velum.require('velum/exec').nativeCallback('G1',1,null,0, 0)",
                                               "velum.require('velum/exec').nativeCallback('G2',1,2,0, 0)",
                                               "velum.require('velum/exec').nativeCallback('G4',1,null,0, 0)"}));
}

TEST_F(BridgeTest, PlainChannelAnswersByScriptAsBefore) {
  Probe::onRun = [this](Probe&, const VLMInvokedUrlCommand& cmd) {
    delegate().sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, "x"),
                                cmd.callbackId());
  };
  // The "velum" channel has no reply object, so even the first result reaches the page as a
  // script.
  webView()->postMessage("velum", command("Plain1", "Probe", "run", Json::array()));
  vlm::drainMainLoop();
  EXPECT_EQ(callbacks(), std::vector<std::string>{"velum.require('velum/exec').nativeCallback('Plain1',1,\"x\",0, 0)"});
}
