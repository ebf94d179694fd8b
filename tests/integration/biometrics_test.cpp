// Biometrics on fprintd: a stand-in daemon (python3-dbusmock with our fprintd
// template) on a private system bus answers for the reader, its enrolled
// fingers and the verification, so the desktop backend is proven without a
// fingerprint reader or the machine's own system bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/linux/LinuxBiometrics.h"
#include "platform/runtime/MainLoop.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ShellFixture.h"

namespace {

namespace svc = vlm::services;
using vlm::linux_backend::BiometricPrompt;
using vlm::linux_backend::LinuxBiometrics;
using vlm::test::PrivateBus;


// Shared by the whole suite: set in SetUpTestSuite and deleted in TearDownTestSuite. FprintdMock
// reads its address, so a mock can only be built between the two.
PrivateBus* systemBus = nullptr;

// The fprintd stand-in and a connection to drive it.
class FprintdMock {
 public:
  // Starts the daemon, opens the control connection, then polls the bus until the fprintd name has
  // an owner, so a test body does not race against Python starting up.
  FprintdMock() {
    const std::string templatePath = std::string(VELUM_SOURCE_DIR) + "/tests/integration/fprintd_template.py";
    // With --system dbusmock joins the system bus. The child inherits this process's environment,
    // so the address set in SetUpTestSuite leads it to the private bus.
    gchar* argv[] = {const_cast<gchar*>("/usr/bin/python3"), const_cast<gchar*>("-m"), const_cast<gchar*>("dbusmock"),
                     const_cast<gchar*>("--system"), const_cast<gchar*>("--template"),
                     const_cast<gchar*>(templatePath.c_str()), nullptr};
    GError* error = nullptr;
    // DO_NOT_REAP_CHILD keeps the process as our own child, which the destructor needs for its
    // waitpid.
    if (!g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr, &pid_, &error)) {
      ADD_FAILURE() << "dbusmock: " << error->message;
      g_error_free(error);
      return;
    }
    // A connection of its own, apart from GIO's shared system-bus one. The MESSAGE_BUS_CONNECTION
    // flag makes GIO register with the bus daemon, without which calls to named services would not
    // be routed.
    control_ = g_dbus_connection_new_for_address_sync(
        systemBus->address().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      GVariant* owned = g_dbus_connection_call_sync(control_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "NameHasOwner",
                                                    g_variant_new("(s)", "net.reactivated.Fprint"), G_VARIANT_TYPE("(b)"),
                                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      gboolean has = FALSE;
      if (owned) {
        g_variant_get(owned, "(b)", &has);
        g_variant_unref(owned);
      }
      if (has) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the fprintd stand-in did not appear on the bus";
  }
  ~FprintdMock() {
    if (control_) g_object_unref(control_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(pid_);
    }
  }

  // Calls dbusmock's control interface on the given object. The call consumes a floating args; the
  // caller must unref a non-null result. On failure the test is marked failed and null comes back,
  // so callers check before reading. A null reply type accepts any answer.
  GVariant* mock(const char* path, const char* method, GVariant* args, const GVariantType* reply = nullptr) {
    GError* error = nullptr;
    GVariant* result = g_dbus_connection_call_sync(control_, "net.reactivated.Fprint", path, "org.freedesktop.DBus.Mock",
                                                   method, args, reply, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!result) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return result;
  }
  std::string addDevice(const char* name) {
    GVariant* reply = mock("/net/reactivated/Fprint/Manager", "AddDevice", g_variant_new("(s)", name), G_VARIANT_TYPE("(o)"));
    const gchar* path = "";
    // "&o" borrows the string from inside the reply, so it is copied into out before the reply is
    // released. Without a reply the path stays empty.
    if (reply) g_variant_get(reply, "(&o)", &path);
    std::string out = path;
    if (reply) g_variant_unref(reply);
    return out;
  }
  // Returns a floating variant; the "@as" in the callers' format strings takes it over, so nobody
  // unrefs it.
  static GVariant* strings(const std::vector<std::string>& items) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& item : items) g_variant_builder_add(&builder, "s", item.c_str());
    return g_variant_builder_end(&builder);
  }
  void setEnrolled(const std::string& device, const std::vector<std::string>& fingers) {
    if (GVariant* r = mock("/net/reactivated/Fprint/Manager", "SetEnrolledFingers",
                           g_variant_new("(o@as)", device.c_str(), strings(fingers)))) {
      g_variant_unref(r);
    }
  }
  void setVerifyResults(const std::string& device, const std::vector<std::string>& results) {
    if (GVariant* r = mock("/net/reactivated/Fprint/Manager", "SetVerifyResults",
                           g_variant_new("(o@as)", device.c_str(), strings(results)))) {
      g_variant_unref(r);
    }
  }
  // How often the device's method was called.
  std::size_t calls(const std::string& device, const char* method) {
    // The reply holds one (timestamp, arguments) entry for each recorded call, so the array's
    // length is the count. A failed query gives 0.
    GVariant* reply = mock(device.c_str(), "GetMethodCalls", g_variant_new("(s)", method), G_VARIANT_TYPE("(a(tav))"));
    if (!reply) return 0;
    // This returns a new reference, so the list and the reply are both released.
    GVariant* list = g_variant_get_child_value(reply, 0);
    const std::size_t n = g_variant_n_children(list);
    g_variant_unref(list);
    g_variant_unref(reply);
    return n;
  }

 private:
  GPid pid_ = 0;
  GDBusConnection* control_ = nullptr;
};

// A prompt a test answers: it records what was shown and whether it was taken away.
struct ScriptedPrompt {
  std::vector<BiometricPrompt> shown;
  // Empty until a prompt is presented; evaluate() uses that to tell when a button can be pressed.
  std::function<void(std::size_t)> press;
  int dismissed = 0;
  // The returned presenter and its dismiss function capture this, so the ScriptedPrompt must
  // outlive whatever holds them.
  vlm::linux_backend::BiometricPromptPresenter presenter() {
    return [this](const BiometricPrompt& prompt, std::function<void(std::size_t)> pressed) {
      shown.push_back(prompt);
      press = std::move(pressed);
      return std::function<void()>([this] { ++dismissed; });
    };
  }
};

class LinuxBiometricsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Makes the test thread the main one, which the isMainThread check in evaluate() relies on.
    vlm::adoptMainThread();
    systemBus = new PrivateBus();
    // Before the process's first system-bus connection, which GIO keeps.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus->address().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete systemBus;
    systemBus = nullptr;
  }

  // Runs one evaluation and waits for its reply (which must come on the main thread).
  std::optional<svc::BiometricsError> evaluate(svc::LAPolicy policy, const std::optional<std::string>& fallbackTitle,
                                               const std::function<void()>& whilePrompting = nullptr) {
    bool replied = false, onMain = false;
    std::optional<svc::BiometricsError> result;
    biometrics.evaluatePolicy(policy, "Confirm the transfer", fallbackTitle, [&](std::optional<svc::BiometricsError> e) {
      replied = true;
      onMain = vlm::isMainThread();
      result = e;
    });
    if (whilePrompting) {
      // Ends on a reply or on a prompt, whichever comes first. An early reply, such as an error
      // without a prompt, skips the callback, since press may still be empty then.
      EXPECT_TRUE(vlm::spinUntil([&] { return replied || static_cast<bool>(prompt.press); }));
      if (!replied) whilePrompting();
    }
    EXPECT_TRUE(vlm::spinUntil([&] { return replied; }, std::chrono::seconds(10)));
    EXPECT_TRUE(onMain);
    // An empty result means the evaluation succeeded.
    return result;
  }

  // Declared before biometrics, whose initializer uses it, and therefore destroyed after it.
  ScriptedPrompt prompt;
  LinuxBiometrics biometrics{prompt.presenter()};
};

// No FprintdMock is created here, so nothing on the private bus owns the fprintd name.
TEST_F(LinuxBiometricsTest, WithoutFprintdThereIsNoBiometry) {
  const auto error = biometrics.canEvaluatePolicy(svc::LAPolicy::DeviceOwnerAuthenticationWithBiometrics);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, svc::LAErrorBiometryNotAvailable);
  EXPECT_EQ(biometrics.biometryType(), svc::BiometryType::None);
  EXPECT_FALSE(biometrics.evaluatedPolicyDomainState());
  // Asking anyway answers at once, without a prompt.
  const auto reply = evaluate(svc::LAPolicy::DeviceOwnerAuthenticationWithBiometrics, std::nullopt);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, svc::LAErrorBiometryNotAvailable);
  EXPECT_TRUE(prompt.shown.empty());
}

// Takes one running daemon through its states: no reader, a reader without fingers, then enrolled
// fingers.
TEST_F(LinuxBiometricsTest, AvailabilityFollowsTheReaderAndItsEnrolment) {
  FprintdMock fprintd;
  // fprintd without a reader.
  auto error = biometrics.canEvaluatePolicy(svc::LAPolicy::DeviceOwnerAuthenticationWithBiometrics);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, svc::LAErrorBiometryNotAvailable);

  const std::string device = fprintd.addDevice("Test Reader");
  // The type already shows with a reader alone; enrolment only changes what canEvaluatePolicy
  // answers.
  EXPECT_EQ(biometrics.biometryType(), svc::BiometryType::TouchID);
  error = biometrics.canEvaluatePolicy(svc::LAPolicy::DeviceOwnerAuthenticationWithBiometrics);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, svc::LAErrorBiometryNotEnrolled);

  fprintd.setEnrolled(device, {"right-index-finger"});
  EXPECT_FALSE(biometrics.canEvaluatePolicy(svc::LAPolicy::DeviceOwnerAuthenticationWithBiometrics));
  const auto one = biometrics.evaluatedPolicyDomainState();
  ASSERT_TRUE(one);

  fprintd.setEnrolled(device, {"left-thumb", "right-index-finger"});
  const auto two = biometrics.evaluatedPolicyDomainState();
  ASSERT_TRUE(two);
  // The state must change when a finger is added, yet ignore the order in which the daemon lists
  // them.
  EXPECT_NE(*one, *two);
  fprintd.setEnrolled(device, {"right-index-finger", "left-thumb"});  // same set, other order
  EXPECT_EQ(biometrics.evaluatedPolicyDomainState(), two);
}

TEST_F(LinuxBiometricsTest, VerificationMatchesAfterARetry) {
  FprintdMock fprintd;
  const std::string device = fprintd.addDevice("Test Reader");
  fprintd.setEnrolled(device, {"right-index-finger"});
  // Each scan takes the next result: the first VerifyStart gives no match, the second a match.
  // Hence two starts below, under a single Claim and a single prompt.
  fprintd.setVerifyResults(device, {"verify-no-match", "verify-match"});
  EXPECT_FALSE(evaluate(svc::LAPolicy::DeviceOwnerAuthenticationWithBiometrics, std::nullopt));
  ASSERT_EQ(prompt.shown.size(), 1u);
  EXPECT_EQ(prompt.shown[0].reason, "Confirm the transfer");
  // A missing title gets the default fallback button, unlike an empty one, which removes it.
  EXPECT_EQ(prompt.shown[0].buttons, (std::vector<std::string>{LinuxBiometrics::kDefaultFallbackTitle, "Cancel"}));
  EXPECT_EQ(prompt.dismissed, 1);
  EXPECT_EQ(fprintd.calls(device, "Claim"), 1u);
  EXPECT_EQ(fprintd.calls(device, "VerifyStart"), 2u);
  EXPECT_EQ(fprintd.calls(device, "Release"), 1u);  // the reader is free again
}

TEST_F(LinuxBiometricsTest, ThreeMismatchesFailTheVerification) {
  FprintdMock fprintd;
  const std::string device = fprintd.addDevice("Test Reader");
  fprintd.setEnrolled(device, {"right-index-finger"});
  // The fourth result would match, so a fourth scan would make the evaluation succeed and fail
  // this test. An error therefore shows that it stops after three.
  fprintd.setVerifyResults(device, {"verify-no-match", "verify-no-match", "verify-no-match", "verify-match"});
  const auto error = evaluate(svc::LAPolicy::DeviceOwnerAuthentication, std::nullopt);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, svc::LAErrorAuthenticationFailed);
  ASSERT_EQ(prompt.shown.size(), 1u);
  EXPECT_EQ(prompt.shown[0].buttons, std::vector<std::string>{"Cancel"});  // owner prompts have no app fallback
  EXPECT_EQ(fprintd.calls(device, "Release"), 1u);
}

TEST_F(LinuxBiometricsTest, ButtonsCancelOrFallBack) {
  FprintdMock fprintd;
  const std::string device = fprintd.addDevice("Test Reader");
  fprintd.setEnrolled(device, {"right-index-finger"});
  struct Case {
    std::optional<std::string> title;
    std::vector<std::string> buttons;
    // An index into buttons: 1 is "Cancel" beside "Use PIN", but 0 is "Cancel" when it stands
    // alone.
    std::size_t press;
    int code;
  } cases[] = {
      {std::string("Use PIN"), {"Use PIN", "Cancel"}, 1, svc::LAErrorUserCancel},
      {std::string("Use PIN"), {"Use PIN", "Cancel"}, 0, svc::LAErrorUserFallback},
      {std::string(), {"Cancel"}, 0, svc::LAErrorUserCancel},  // an empty title: no fallback button
  };
  // The mock's call counts add up over the loop because the device stays the same, so the expected
  // releases run 1, 2, 3.
  std::size_t releases = 0;
  for (const auto& c : cases) {
    prompt.shown.clear();
    // A press left from the previous case would end the wait in evaluate() at once and answer the
    // old prompt.
    prompt.press = nullptr;
    const auto error = evaluate(svc::LAPolicy::DeviceOwnerAuthenticationWithBiometrics, c.title,
                                [&] { prompt.press(c.press); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, c.code);
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].buttons, c.buttons);
    EXPECT_EQ(fprintd.calls(device, "VerifyStop"), fprintd.calls(device, "VerifyStart"));  // the scan was stopped
    EXPECT_EQ(fprintd.calls(device, "Release"), ++releases);
  }
}

}  // namespace
