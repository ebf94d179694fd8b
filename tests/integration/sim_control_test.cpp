// The control channel of the simulated device over a real Unix socket: the
// app's side runs on this thread's main loop, the client on another thread,
// as `velum sim` would be another process.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/runtime/MainLoop.h"
#include "platform/sim/SimControl.h"
#include "tests/support/ShellFixture.h"

namespace {

using namespace std::chrono_literals;
using vlm::sim::ControlAnswer;
using vlm::sim::ControlChannel;
using vlm::sim::ControlReply;
using vlm::test::TempDir;

// Each test gets a folder of its own with a live channel in it. Its two handlers record what
// reached the app: a counter for "background" and the list of addresses for "open-url". That lets
// a test check both that a request was carried out and that a refused one changed nothing. The
// other verbs have no handler here, which one of the refusal cases relies on.
class SimControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vlm::adoptMainThread();
    channel_ = listen(dir_);
    ASSERT_TRUE(channel_);
    channel_->setHandler("background", [this](const Json&) {
      ++backgrounds_;
      return ControlAnswer::accepted("background");
    });
    // Reads url without checking it, relying on the channel to refuse a request whose url is
    // missing or not a text before the handler is called.
    channel_->setHandler("open-url", [this](const Json& request) {
      opened_.push_back(request["url"].get<std::string>());
      return ControlAnswer::accepted();
    });
  }

  // Reports the reason for a failure but still returns null, so callers must assert on the result
  // before using it.
  static std::unique_ptr<ControlChannel> listen(const TempDir& dir) {
    std::string error;
    auto channel = ControlChannel::listen(dir.path(), error);
    EXPECT_TRUE(channel) << error;
    return channel;
  }

  // Sends raw bytes from another thread while this one runs the main loop.
  ControlReply send(const std::string& socketPath, std::string body) {
    // The channel answers on this thread's main loop, so a blocking send from here would wait for
    // itself. The path can be captured by reference because reply.get() below waits for the other
    // thread to finish.
    auto reply = std::async(std::launch::async, [&socketPath, body = std::move(body)] {
      return vlm::sim::sendControlRequestToSocket(socketPath, body, 10s);
    });
    // Waits longer than the client's own 10 s limit, so a channel that stays silent shows up as
    // the client's reply with reached unset.
    EXPECT_TRUE(vlm::spinUntil([&] { return reply.wait_for(0s) == std::future_status::ready; }, 15s));
    return reply.get();
  }
  ControlReply send(std::string body) { return send(channel_->path(), std::move(body)); }

  // Declared before channel_, so it is destroyed after it: the channel closes while its folder
  // still exists.
  TempDir dir_;
  std::unique_ptr<ControlChannel> channel_;
  int backgrounds_ = 0;
  std::vector<std::string> opened_;
};

TEST_F(SimControlTest, AnswersARequestThroughItsHandler) {
  const auto reply = send(R"({"verb": "background"})");
  ASSERT_TRUE(reply.reached) << reply.error;
  EXPECT_EQ(reply.answer, (Json{{"ok", true}, {"text", "background"}}));
  EXPECT_EQ(backgrounds_, 1);

  EXPECT_TRUE(send(R"({"verb": "open-url", "url": "myapp://x?y=1"})").answer.value("ok", false));
  EXPECT_EQ(opened_, std::vector<std::string>{"myapp://x?y=1"});
}

TEST_F(SimControlTest, RefusesBadRequestsAndChangesNothing) {
  struct Case {
    std::string body;
    std::string reason;  // a part of the error text
  };
  // The cases go from syntax and shape through verb and arguments to a verb without a handler. The
  // last body is valid JSON whose url alone is as long as the limit, so the text around it takes
  // the request over and only the size is left to object to.
  const std::vector<Case> cases = {
      {"{\"verb\": \"background\"", "not JSON"},
      {"[\"background\"]", "not a JSON object"},
      {R"({"verb": 7})", "no \"verb\""},
      {R"({"verb": "fly"})", "unknown verb \"fly\""},
      {R"({"verb": "open-url"})", "needs \"url\""},
      {R"({"verb": "open-url", "url": 42})", "must be a text"},
      {R"({"verb": "background", "now": true})", "takes no \"now\""},
      {R"({"verb": "memory-warning"})", "does not handle"},  // known verb, no handler in this app
      {R"({"verb": "open-url", "url": ")" + std::string(vlm::sim::kMaxControlRequestBytes, 'a') + "\"}",
       "larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    const auto reply = send(c.body);
    ASSERT_TRUE(reply.reached) << reply.error;
    // The default is true, so an answer without "ok" fails the check, just as value("ok", false)
    // does where success is expected. The body is cut to 60 characters to keep the oversized one
    // out of the output.
    EXPECT_EQ(reply.answer.value("ok", true), false) << c.body.substr(0, 60);
    EXPECT_NE(reply.answer.value("error", std::string()).find(c.reason), std::string::npos)
        << c.body.substr(0, 60) << " -> " << reply.answer.dump();
  }
  // Several of the bad requests name handled verbs, so this shows that they were refused before
  // their handlers ran.
  EXPECT_EQ(backgrounds_, 0);
  EXPECT_TRUE(opened_.empty());
  // The channel still serves after all that.
  EXPECT_TRUE(send(R"({"verb": "background"})").answer.value("ok", false));
}

TEST_F(SimControlTest, SocketIsOwnerOnlyAndPeersOfOtherUsersAreRefused) {
  struct stat st {};
  ASSERT_EQ(::stat(channel_->path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask drops the file type bits and leaves the permissions: 0600 for the socket, and below
  // 0700 for the folder that holds it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_.path() + "/sim").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The rule is tested on its own because the test process cannot connect as another user. The
  // peer's uid comes first and the owner's second; they must be equal.
  EXPECT_TRUE(vlm::sim::peerMayControl(1000, 1000));
  EXPECT_FALSE(vlm::sim::peerMayControl(1001, 1000));
  EXPECT_FALSE(vlm::sim::peerMayControl(0, 1000));  // not even root speaks for another user's app
}

TEST_F(SimControlTest, ReplacesAStaleSocketButNotALiveOne) {
  // A live app keeps its socket: a second listener is refused.
  std::string error;
  EXPECT_FALSE(ControlChannel::listen(dir_.path(), error));
  EXPECT_NE(error.find("another app"), std::string::npos) << error;
  EXPECT_TRUE(send(R"({"verb": "background"})").answer.value("ok", false)) << "the live channel still answers";

  // A killed run leaves its socket file behind with nobody listening.
  TempDir other;
  // No channel has run in this folder, so the test creates the "sim" directory that bind needs.
  ASSERT_EQ(::mkdir((other.path() + "/sim").c_str(), 0700), 0);
  const std::string stale = vlm::sim::controlSocketPath(other.path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", stale.c_str());
  // bind creates the socket file and close does not remove it. As listen is never called, a
  // connection to it is refused, which is how the leftover of a killed run behaves.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
  auto replacement = listen(other);
  ASSERT_TRUE(replacement);
  replacement->setHandler("background", [](const Json&) { return ControlAnswer::accepted("new"); });
  // Sending to the old path shows that the replacement took over that very place, and "new" tells
  // its answer from the one the fixture's channel gives.
  EXPECT_EQ(send(stale, R"({"verb": "background"})").answer.value("text", ""), "new");
}

TEST_F(SimControlTest, TwoAppsAreControlledIndependently) {
  TempDir otherDir;
  auto other = listen(otherDir);
  ASSERT_TRUE(other);
  int otherBackgrounds = 0;
  other->setHandler("background", [&](const Json&) {
    ++otherBackgrounds;
    return ControlAnswer::accepted();
  });
  ASSERT_TRUE(send(other->path(), R"({"verb": "background"})").answer.value("ok", false));
  ASSERT_TRUE(send(other->path(), R"({"verb": "background"})").answer.value("ok", false));
  ASSERT_TRUE(send(R"({"verb": "background"})").answer.value("ok", false));
  // The counts differ on purpose: 2 and 1 would expose requests that went to the wrong channel.
  EXPECT_EQ(otherBackgrounds, 2);
  EXPECT_EQ(backgrounds_, 1);

  // Gone with its channel: the socket file goes too, and nobody answers.
  other.reset();
  // Called directly on this thread, with no loop running, since no answer is expected. It takes
  // the app's folder, not the socket path.
  const auto reply = vlm::sim::sendControlRequest(otherDir.path(), Json{{"verb", "background"}}, 1s);
  EXPECT_FALSE(reply.reached);
}

TEST(SimControlWords, BuildRequestsFromTheCommandLine) {
  using vlm::sim::controlRequestFromWords;
  // The result holds either the request or an error text. std::get throws when the other one is
  // there, which fails the test.
  EXPECT_EQ(std::get<Json>(controlRequestFromWords("open-url", {"https://a.example/"})),
            (Json{{"verb", "open-url"}, {"url", "https://a.example/"}}));
  EXPECT_EQ(std::get<Json>(controlRequestFromWords("dialog", {"OK"})), (Json{{"verb", "dialog"}, {"button", "OK"}}));
  EXPECT_EQ(std::get<std::string>(controlRequestFromWords("open-url", {})), "open-url needs URL");
  EXPECT_NE(std::get<std::string>(controlRequestFromWords("state", {"x"})).find("too many"), std::string::npos);
  EXPECT_NE(std::get<std::string>(controlRequestFromWords("fly", {})).find("unknown verb"), std::string::npos);
  {
    // A picture named from the caller's folder reaches the app as an absolute
    // path; a word that names no file ("cancel") goes as it is.
    vlm::test::TempDir pictures;
    const std::string picture = pictures.write("shot.jpg", "x");
    const auto previous = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is restored below, before the
    // temporary folder is removed.
    std::filesystem::current_path(pictures.path());
    EXPECT_EQ(std::get<Json>(controlRequestFromWords("camera", {"shot.jpg"}))["picture"], picture);
    EXPECT_EQ(std::get<Json>(controlRequestFromWords("camera", {"cancel"}))["picture"], "cancel");
    std::filesystem::current_path(previous);
  }
  // Every verb the command line can build passes the app's own check.
  vlm::test::TempDir dir;
  const std::string file = dir.write("payload.json", "{}");
  // Walks the verb table itself, so a verb added there is covered without a change here.
  for (const auto& verb : vlm::sim::controlVerbs()) {
    std::vector<std::string> args;
    for (const auto& argument : verb.arguments) {
      using Type = vlm::sim::ControlArgument::Type;
      // An option is passed as two words, its name with "--" and then its value; other arguments
      // are passed by position. A number gets "1.5", a file gets one that exists, and the rest get
      // "x".
      if (argument.option) args.push_back(std::string("--") + argument.name);
      args.push_back(argument.type == Type::Number ? "1.5" : argument.type == Type::File ? file : "x");
    }
    const auto request = controlRequestFromWords(verb.name, args);
    ASSERT_TRUE(std::holds_alternative<Json>(request)) << verb.name;
    // No value means that the check has no objection.
    EXPECT_EQ(vlm::sim::checkControlRequest(std::get<Json>(request)), std::nullopt) << verb.name;
  }
}

}  // namespace
