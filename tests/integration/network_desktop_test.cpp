// Connectivity on the desktop: python3-dbusmock's NetworkManager on a private
// system bus drives the real NetworkManager client, and its changes reach the
// page's connection callback through VLMConnection.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "platform/linux/LinuxNetworkMonitor.h"
#include "platform/runtime/MainLoop.h"
#include "platform/services/ForwardingDeviceServices.h"
#include "platform/sim/SimDeviceServices.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ShellFixture.h"

namespace {

namespace svc = vlm::services;
using vlm::test::PrivateBus;
using vlm::test::ShellFixture;

// Doubles as the bus name to wait for and the interface whose properties are set; NetworkManager
// uses the same string for both.
constexpr const char* kNM = "org.freedesktop.NetworkManager";
constexpr const char* kNMPath = "/org/freedesktop/NetworkManager";

// Owned by DesktopNetworkTest's suite hooks. NetworkManagerMock uses it without a null check, so a
// mock may live only between SetUpTestSuite and TearDownTestSuite.
PrivateBus* systemBus = nullptr;

// One turn of the main loop, or a short pause when nothing is ready.
void spinOnce() {
  // FALSE keeps the iteration from blocking, so a caller's loop gets back to its deadline even
  // when no event comes; the 1 ms sleep keeps that loop from using a whole core.
  if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
}

// The NetworkManager stand-in and a connection to drive it.
class NetworkManagerMock {
 public:
  NetworkManagerMock() {
    gchar* argv[] = {const_cast<gchar*>("/usr/bin/python3"), const_cast<gchar*>("-m"), const_cast<gchar*>("dbusmock"),
                     const_cast<gchar*>("--system"),         const_cast<gchar*>("--template"),
                     const_cast<gchar*>("networkmanager"),   nullptr};
    GError* error = nullptr;
    // The null environment means the child inherits this process's, including the
    // DBUS_SYSTEM_BUS_ADDRESS set by SetUpTestSuite, which is how --system lands on the private
    // bus. DO_NOT_REAP_CHILD keeps the pid valid until the destructor stops the process.
    if (!g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
                       nullptr, nullptr, &pid_, &error)) {
      ADD_FAILURE() << "dbusmock: " << error->message;
      g_error_free(error);
      return;
    }
    if (!systemBus->waitForName(kNM)) ADD_FAILURE() << "the NetworkManager stand-in did not appear on the bus";
    // A connection of its own, opened by address, keeps the driving side apart from the system-bus
    // connection GIO shares within the process. The MESSAGE_BUS_CONNECTION flag makes GDBus
    // register with the bus, which is needed before calls can go to a named service.
    control_ = g_dbus_connection_new_for_address_sync(
        systemBus->address().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // The template leaves out the primary connection; the real daemon has it.
    call("AddProperty", g_variant_new("(ssv)", kNM, "PrimaryConnectionType", g_variant_new_string("")));
    // An object path cannot be an empty string, so "/" stands for no primary connection.
    call("AddProperty", g_variant_new("(ssv)", kNM, "PrimaryConnection", g_variant_new_object_path("/")));
  }
  ~NetworkManagerMock() {
    // Null when the spawn failed and the constructor returned early.
    if (control_) g_object_unref(control_);
    PrivateBus::stop(pid_);
  }

  // An empty array has no element to take its type from, so the type is spelled out. The result is
  // a floating reference, which the g_variant_new call around it takes over.
  static GVariant* noMethods() { return g_variant_new_array(G_VARIANT_TYPE("(ssss)"), nullptr, 0); }

  // Takes over a floating `args`, so callers free nothing. A failed call is recorded as a test
  // failure but does not stop the test. The thread blocks until the reply; the client's reaction
  // to a change is seen later, when the main loop is turned.
  void call(const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(control_, kNM, kNMPath, "org.freedesktop.DBus.Mock", method, args,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
      return;
    }
    g_variant_unref(reply);
  }
  void setManagerProperty(const char* name, GVariant* value) {
    call("SetProperty", g_variant_new("(sssv)", kNMPath, kNM, name, value));
  }
  // The primary connection becomes one of `type`, and the manager's state `state`.
  void connect(const char* type, unsigned state = 70) {
    // Type and state go out as two calls, so a client can briefly see the new type with the old
    // state. Tests therefore wait for the final report instead of expecting the very next one.
    setManagerProperty("PrimaryConnectionType", g_variant_new_string(type));
    call("SetGlobalConnectionState", g_variant_new("(u)", state));
  }
  // A modem with `capabilities` (NMDeviceModemCapabilities) as the primary connection's device.
  void connectModem(unsigned capabilities) {
    GVariantBuilder device;
    g_variant_builder_init(&device, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&device, "{sv}", "CurrentCapabilities", g_variant_new_uint32(capabilities));
    // Objects are published from the inside out: the modem, then the active connection that lists
    // it, then the manager's PrimaryConnection. Whoever follows the path finds every object
    // already there. Passing &device to g_variant_new also ends the builder, so it needs no
    // clearing.
    call("AddObject", g_variant_new("(ssa{sv}@a(ssss))", "/org/freedesktop/NetworkManager/Devices/modem0",
                                    "org.freedesktop.NetworkManager.Device.Modem", &device, noMethods()));
    GVariantBuilder active;
    g_variant_builder_init(&active, G_VARIANT_TYPE("a{sv}"));
    const char* devices[] = {"/org/freedesktop/NetworkManager/Devices/modem0"};
    g_variant_builder_add(&active, "{sv}", "Devices", g_variant_new_objv(devices, 1));
    call("AddObject", g_variant_new("(ssa{sv}@a(ssss))", "/org/freedesktop/NetworkManager/ActiveConnection/modem",
                                    "org.freedesktop.NetworkManager.Connection.Active", &active, noMethods()));
    setManagerProperty("PrimaryConnection",
                       g_variant_new_object_path("/org/freedesktop/NetworkManager/ActiveConnection/modem"));
    // Comes last, so that the type and state 70 are announced when the capabilities can already be
    // read.
    connect("gsm");
  }

 private:
  GPid pid_ = 0;
  GDBusConnection* control_ = nullptr;
};

// The simulated device's services with the desktop's network monitor.
class DesktopNetworkServices : public svc::ForwardingDeviceServices {
 public:
  explicit DesktopNetworkServices(svc::DeviceServices& sim) : ForwardingDeviceServices(sim) {}
  svc::NetworkMonitor& network() override { return monitor; }

  // Public so that a test can poll currentPath() directly, without going through the page.
  vlm::linux_backend::LinuxNetworkMonitor monitor;
};

class DesktopNetworkTest : public ShellFixture {
 protected:
  static void SetUpTestSuite() {
    vlm::adoptMainThread();
    // One bus serves the whole suite, since the process cannot move to another address after its
    // first system-bus connection; the mock on it is new for each test.
    systemBus = new PrivateBus();
    // Before the process's first system-bus connection, which GIO keeps.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus->address().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete systemBus;
    systemBus = nullptr;
  }
  void SetUp() override {
    // The order matters: the mock must be on the bus before the monitor is built, and the services
    // must be in place before the controller loads.
    networkManager = std::make_unique<NetworkManagerMock>();
    services = std::make_shared<DesktopNetworkServices>(*platform.deviceServices);
    platform.setServices(services);
    makeBundle(configWith(vlm::test::feature("NetworkStatus", "VLMConnection")));
    loadController();
  }
  void TearDown() override { networkManager.reset(); }

  std::vector<std::string> reports() {
    const std::string head = "velum.require('velum/exec').nativeCallback('Connection1',1,";
    std::vector<std::string> types;
    for (const auto& script : webView()->evaluatedScripts)
      if (script.rfind(head, 0) == 0) {
        // Cuts out the first argument after the head: from "wifi",true) the text up to the comma
        // is "wifi" in quotes, and parsing it as JSON drops the quotes. This relies on type names
        // having no comma.
        const std::string rest = script.substr(head.size());
        types.push_back(Json::parse(rest.substr(0, rest.find(','))).get<std::string>());
      }
    return types;
  }
  // Runs the main loop until the page's last report is `type`.
  bool waitForReport(const std::string& type) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto seen = reports();
      // Only the newest report counts, so passing states do no harm. It also means that a wait for
      // the type already reported last returns at once and proves nothing new.
      if (!seen.empty() && seen.back() == type) return true;
      spinOnce();
    }
    return false;
  }

  std::unique_ptr<NetworkManagerMock> networkManager;
  std::shared_ptr<DesktopNetworkServices> services;
};

TEST_F(DesktopNetworkTest, NetworkManagerStatesReachThePage) {
  networkManager->connect("802-11-wireless", 20);  // disconnected first
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Lets the monitor catch up before the page asks, so that the first answer is "none". A timeout
  // here is not reported by itself; the assertion below would show it.
  while (services->monitor.currentPath().reachable && std::chrono::steady_clock::now() < deadline)
    spinOnce();
  webView()->postMessage("velum", Json::array({"Connection1", "NetworkStatus", "getConnectionInfo", Json::array()}));
  ASSERT_TRUE(waitForReport("none")) << testing::PrintToString(reports());

  networkManager->connect("802-11-wireless");
  EXPECT_TRUE(waitForReport("wifi")) << testing::PrintToString(reports());
  networkManager->connect("802-3-ethernet");
  EXPECT_TRUE(waitForReport("ethernet")) << testing::PrintToString(reports());
  // A captive portal: the link is up, but nothing passes yet.
  networkManager->setManagerProperty("Connectivity", g_variant_new_uint32(2));
  EXPECT_TRUE(waitForReport("none")) << testing::PrintToString(reports());
  // Type and state have not changed since the ethernet step, so this property alone brings the
  // link back.
  networkManager->setManagerProperty("Connectivity", g_variant_new_uint32(4));
  EXPECT_TRUE(waitForReport("ethernet")) << testing::PrintToString(reports());
  networkManager->connectModem(0x8 | 0x4);  // LTE and GSM/UMTS: the newest counts
  EXPECT_TRUE(waitForReport("4g")) << testing::PrintToString(reports());
  // Connectivity is still 4 here, so the state of 20 must be enough to end the connection.
  networkManager->connect("802-3-ethernet", 20);
  EXPECT_TRUE(waitForReport("none")) << testing::PrintToString(reports());

  // Each state once: no report repeats the one before it.
  const auto seen = reports();
  // Compares neighbours only: none, wifi, none passes, while wifi, wifi fails.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]) << testing::PrintToString(seen);
}

// Checks the mapping as a plain function, with no bus or mock, including combinations the page
// test does not reach.
TEST(NetworkManagerPathTest, StatesAndTypes) {
  using vlm::linux_backend::NMManagerState;
  using vlm::linux_backend::pathFromNetworkManager;
  struct Case {
    NMManagerState manager;
    bool reachable;
    svc::NetworkLink link;
    const char* radio;
  };
  // The first number is the manager's state, the second its connectivity, the last the modem
  // capabilities. With 0x40 | 0x8 the higher bit wins and gives NR; with 0 the link is still
  // cellular but the radio stays empty. An unlisted type such as "vpn" is reachable as Other, not
  // None.
  const Case cases[] = {
      {{70, 4, "802-11-wireless", 0}, true, svc::NetworkLink::WiFi, ""},
      {{60, 3, "802-3-ethernet", 0}, true, svc::NetworkLink::Ethernet, ""},  // the site only: still a route
      {{50, 1, "802-3-ethernet", 0}, false, svc::NetworkLink::None, ""},     // a link-local address only
      {{20, 1, "", 0}, false, svc::NetworkLink::None, ""},
      {{70, 4, "gsm", 0x40 | 0x8}, true, svc::NetworkLink::Cellular, svc::radio::NR},
      {{70, 4, "cdma", 0x2}, true, svc::NetworkLink::Cellular, svc::radio::CDMAEVDORev0},
      {{70, 4, "gsm", 0}, true, svc::NetworkLink::Cellular, ""},
      {{70, 4, "vpn", 0}, true, svc::NetworkLink::Other, ""},
  };
  for (const auto& c : cases) {
    const auto path = pathFromNetworkManager(c.manager);
    EXPECT_EQ(path.reachable, c.reachable) << c.manager.primaryConnectionType << " " << c.manager.state;
    EXPECT_EQ(path.link, c.link) << c.manager.primaryConnectionType << " " << c.manager.state;
    EXPECT_EQ(path.radioAccessTechnology, c.radio) << c.manager.primaryConnectionType;
  }
}

}  // namespace
