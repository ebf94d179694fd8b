// The keychain on a real Secret Service: gnome-keyring on a private session
// bus (never the user's own keyring), reached through libsecret. Every
// libsecret call runs in a child process (this binary again, with one of the
// KeychainChild tests selected), because GIO keeps the first session bus a
// process connects to; so one process stores and another finds.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/linux/LinuxKeychain.h"
#include "platform/services/Biometrics.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ShellFixture.h"

namespace {

namespace svc = vlm::services;
using vlm::linux_backend::LinuxKeychain;
using vlm::test::PrivateBus;

constexpr const char* kChildEnv = "VELUM_KEYCHAIN_CHILD";


// gnome-keyring's Secret Service with a fresh login keyring in a temporary
// home, unlocked with a throwaway password.
class TestKeyring {
 public:
  explicit TestKeyring(const PrivateBus& bus) {
    const std::string runtime = home_.path() + "/run";
    std::filesystem::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    gchar** envp = g_environ_setenv(g_get_environ(), "DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);
    envp = g_environ_setenv(envp, "HOME", home_.path().c_str(), TRUE);
    envp = g_environ_setenv(envp, "XDG_DATA_HOME", (home_.path() + "/data").c_str(), TRUE);
    envp = g_environ_setenv(envp, "XDG_CONFIG_HOME", (home_.path() + "/config").c_str(), TRUE);
    envp = g_environ_setenv(envp, "XDG_CACHE_HOME", (home_.path() + "/cache").c_str(), TRUE);
    envp = g_environ_setenv(envp, "XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
    gchar* argv[] = {const_cast<gchar*>("gnome-keyring-daemon"), const_cast<gchar*>("--foreground"),
                     const_cast<gchar*>("--unlock"), const_cast<gchar*>("--components=secrets"), nullptr};
    gint in = -1;
    GError* error = nullptr;
    const bool started = g_spawn_async_with_pipes(
        nullptr, argv, envp, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
        nullptr, nullptr, &pid_, &in, nullptr, nullptr, &error);
    g_strfreev(envp);
    if (!started) {
      ADD_FAILURE() << "gnome-keyring-daemon: " << error->message;
      g_error_free(error);
      return;
    }
    // An empty password makes no login keyring, and with it no default
    // collection to store in; any password will do for a keyring that lives
    // as long as the test.
    const char password[] = "velum-test";
    EXPECT_EQ(write(in, password, sizeof password - 1), static_cast<ssize_t>(sizeof password - 1));
    close(in);
    EXPECT_TRUE(bus.waitForName("org.freedesktop.secrets")) << "the keyring did not appear on the bus";
  }
  ~TestKeyring() { PrivateBus::stop(pid_); }

 private:
  vlm::test::TempDir home_;
  GPid pid_ = 0;
};

// Runs KeychainChild.<name> in a new process on `bus`; true when it passed.
bool runChild(const std::string& name, const PrivateBus& bus, std::string& output) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=KeychainChild." + name;
  gchar* argv[] = {const_cast<gchar*>(self.c_str()), const_cast<gchar*>(filter.c_str()), nullptr};
  gchar** envp = g_environ_setenv(g_get_environ(), "DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);
  envp = g_environ_setenv(envp, kChildEnv, "1", TRUE);
  gchar* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, argv, envp, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, &status, &error);
  g_strfreev(envp);
  if (!ran) {
    output = error->message;
    g_error_free(error);
    return false;
  }
  output = out ? out : "";
  g_free(out);
  // A child that skipped did not run: count only a clean pass.
  return g_spawn_check_wait_status(status, nullptr) && output.find("[  PASSED  ] 1 test") != std::string::npos;
}

// Presence is not what these tests are about: a sensor that is never there.
class NoBiometrics : public svc::Biometrics {
 public:
  std::optional<svc::BiometricsError> canEvaluatePolicy(svc::LAPolicy) override {
    return svc::biometricsError(svc::LAErrorBiometryNotAvailable);
  }
  svc::BiometryType biometryType() override { return svc::BiometryType::None; }
  std::optional<Bytes> evaluatedPolicyDomainState() override { return std::nullopt; }
  void evaluatePolicy(svc::LAPolicy, const std::string&, const std::optional<std::string>&, Reply reply) override {
    reply(svc::biometricsError(svc::LAErrorBiometryNotAvailable));
  }
};

class KeychainChild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv(kChildEnv)) GTEST_SKIP() << "runs only as a child of the LinuxKeychain tests";
  }
  NoBiometrics sensor;
  LinuxKeychain app{"org.velum.it.app", sensor};
  LinuxKeychain other{"org.velum.it.other", sensor};
};

std::vector<std::string> accounts(svc::Keychain& keychain, const std::string& service, int* status = nullptr) {
  std::vector<svc::KeychainItemAttributes> items;
  const int s = keychain.fetchAll(service, items);
  if (status) *status = s;
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.account);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(KeychainChild, Store) {
  EXPECT_EQ(app.save("svc", "alpha", std::string("first")), svc::errSecSuccess);
  EXPECT_EQ(app.save("svc", "alpha", std::string("one\0with a zero", 15)), svc::errSecSuccess);  // replaces
  EXPECT_EQ(app.save("svc", "beta", std::string("two")), svc::errSecSuccess);
  EXPECT_EQ(app.save("svc", "gamma", std::string("three")), svc::errSecSuccess);
  EXPECT_EQ(other.save("svc", "alpha", std::string("someone else's")), svc::errSecSuccess);
  app.setAccessibility(svc::KeychainAccessibility::AfterFirstUnlock);
  EXPECT_EQ(app.save("svc", "delta", std::string("four")), svc::errSecSuccess);
  EXPECT_EQ(app.save("svc", "", std::string("x")), svc::errKeychainBadArguments);
  EXPECT_EQ(app.save("svc", "epsilon", std::nullopt), svc::errKeychainBadArguments);
}

TEST_F(KeychainChild, List) {
  std::string value;
  ASSERT_EQ(app.fetch("svc", "alpha", value), svc::errSecSuccess);
  EXPECT_EQ(value, std::string("one\0with a zero", 15));
  ASSERT_EQ(other.fetch("svc", "alpha", value), svc::errSecSuccess);
  EXPECT_EQ(value, "someone else's");
  EXPECT_EQ(app.fetch("svc", "epsilon", value), svc::errSecItemNotFound);

  EXPECT_EQ(accounts(app, "svc"), (std::vector<std::string>{"alpha", "beta", "delta", "gamma"}));
  EXPECT_EQ(accounts(other, "svc"), std::vector<std::string>{"alpha"});  // apps never see each other's items
  app.setAccessibility(svc::KeychainAccessibility::AfterFirstUnlock);
  EXPECT_EQ(accounts(app, "svc"), std::vector<std::string>{"delta"});
  int status = 0;
  EXPECT_TRUE(accounts(app, "nothing-here", &status).empty());
  EXPECT_EQ(status, svc::errSecItemNotFound);
}

TEST_F(KeychainChild, Clear) {
  for (const auto& account : accounts(app, "svc")) EXPECT_EQ(app.deleteItem("svc", account), svc::errSecSuccess);
  EXPECT_EQ(app.deleteItem("svc", "alpha"), svc::errSecItemNotFound);
  int status = 0;
  EXPECT_TRUE(accounts(app, "svc", &status).empty());
  EXPECT_EQ(status, svc::errSecItemNotFound);
  EXPECT_EQ(accounts(other, "svc"), std::vector<std::string>{"alpha"});
}

TEST_F(KeychainChild, Unavailable) {
  std::string value;
  std::vector<svc::KeychainItemAttributes> items;
  EXPECT_EQ(app.save("svc", "k", std::string("v")), svc::errSecNotAvailable);
  EXPECT_EQ(app.fetch("svc", "k", value), svc::errSecNotAvailable);
  EXPECT_EQ(app.fetchAll("svc", items), svc::errSecNotAvailable);
  EXPECT_EQ(app.deleteItem("svc", "k"), svc::errSecNotAvailable);
  EXPECT_EQ(app.addUserPresenceItem("svc", "gate", "x"), svc::errSecNotAvailable);
  EXPECT_TRUE(app.userPresenceAccessControlError());
}

TEST(LinuxKeychain, ItemsStoredByOneProcessAreFoundAndClearedByOthers) {
  PrivateBus bus;
  TestKeyring keyring(bus);
  for (const char* step : {"Store", "List", "Clear"}) {
    std::string output;
    EXPECT_TRUE(runChild(step, bus, output)) << step << ":\n" << output;
  }
}

TEST(LinuxKeychain, WithoutASecretServiceNothingIsAvailable) {
  PrivateBus bus;  // nothing owns org.freedesktop.secrets, and nothing can be activated
  std::string output;
  EXPECT_TRUE(runChild("Unavailable", bus, output)) << output;
}

}  // namespace
