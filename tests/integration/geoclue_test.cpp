// Geolocation on GeoClue 2: a stand-in daemon (python3-dbusmock with our
// GeoClue template) on a private system bus makes the clients and sends the
// fixes, so the desktop's D-Bus client is proven through the bridge without
// the machine's own location service.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cfloat>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/linux/LinuxLocation.h"
#include "platform/runtime/MainLoop.h"
#include "platform/services/ForwardingDeviceServices.h"
#include "platform/services/PermissionStore.h"
#include "platform/sim/SimDeviceServices.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ShellFixture.h"

namespace {

namespace svc = vlm::services;
using vlm::linux_backend::GeoClueLocationProvider;
using vlm::test::PrivateBus;
using vlm::test::ShellFixture;

constexpr const char* kDesktopId = "org.velum.test.geo";
constexpr const char* kManager = "/org/freedesktop/GeoClue2/Manager";

// Set by the suite's setup and deleted by its teardown. GeoClueMock uses it without a null check,
// so a mock may exist only between the two.
PrivateBus* systemBus = nullptr;

struct ClientState {
  std::string desktopId;
  bool active = false;
  unsigned level = 0;
  unsigned distanceThreshold = 0;
};

// The GeoClue stand-in and a connection to drive it.
class GeoClueMock {
 public:
  GeoClueMock() {
    const std::string templatePath = std::string(VELUM_SOURCE_DIR) + "/tests/integration/geoclue_template.py";
    gchar* argv[] = {const_cast<gchar*>("/usr/bin/python3"), const_cast<gchar*>("-m"), const_cast<gchar*>("dbusmock"),
                     const_cast<gchar*>("--system"), const_cast<gchar*>("--template"),
                     const_cast<gchar*>(templatePath.c_str()), nullptr};
    GError* error = nullptr;
    // The child inherits the environment, so "--system" leads it to the private bus whose address
    // SetUpTestSuite has exported. Without the do-not-reap flag GLib would detach the child, and
    // pid_ would be of no use to the destructor.
    if (!g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
                       nullptr, nullptr, &pid_, &error)) {
      ADD_FAILURE() << "dbusmock: " << error->message;
      g_error_free(error);
      return;
    }
    // A connection of its own, apart from the shared system-bus connection that GIO keeps for the
    // process. The message-bus flag makes it register with the bus, which it needs in order to
    // call other names. On failure control_ stays null.
    control_ = g_dbus_connection_new_for_address_sync(
        systemBus->address().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!systemBus->waitForName("org.freedesktop.GeoClue2")) ADD_FAILURE() << "the GeoClue stand-in did not appear";
  }
  ~GeoClueMock() {
    if (control_) g_object_unref(control_);
    PrivateBus::stop(pid_);
  }

  void call(const char* interface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(control_, "org.freedesktop.GeoClue2", kManager, interface, method,
                                                  args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
      return;
    }
    g_variant_unref(reply);
  }
  // The defaults are GeoClue's own markers for values it does not know: the lowest double for
  // altitude, and -1 for speed and heading.
  void setLocation(double latitude, double longitude, double accuracy, double altitude = -DBL_MAX,
                   double speed = -1, double heading = -1) {
    call("org.freedesktop.DBus.Mock", "SetLocation",
         g_variant_new("(dddddd)", latitude, longitude, accuracy, altitude, speed, heading));
  }
  void setDenied(bool denied) { call("org.freedesktop.DBus.Mock", "SetDenied", g_variant_new("(b)", denied)); }
  void setAvailableLevel(unsigned level) {
    call("org.freedesktop.DBus.Properties", "Set",
         g_variant_new("(ssv)", "org.freedesktop.GeoClue2.Manager", "AvailableAccuracyLevel",
                       g_variant_new_uint32(level)));
  }

  std::vector<ClientState> clients() {
    std::vector<ClientState> states;
    GVariant* reply = g_dbus_connection_call_sync(control_, "org.freedesktop.GeoClue2", kManager,
                                                  "org.freedesktop.DBus.Mock", "ClientStates", nullptr,
                                                  G_VARIANT_TYPE("(a(osbuu))"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                  nullptr);
    if (!reply) return states;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(osbuu))", &iter);
    const char* path = nullptr;
    const char* desktopId = nullptr;
    gboolean active = FALSE;
    guint32 level = 0, threshold = 0;
    // The "&" formats borrow strings that live inside reply, so they are copied into ClientState
    // before reply is released. The "b" format writes a whole gboolean, which is why active is not
    // declared as bool.
    while (g_variant_iter_next(iter, "(&o&sbuu)", &path, &desktopId, &active, &level, &threshold))
      states.push_back({desktopId, static_cast<bool>(active), level, threshold});
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return states;
  }
  // Waits until the stand-in holds exactly one client, started at `level`, and answers it.
  std::optional<ClientState> waitForOneActiveClient(unsigned level) {
    std::optional<ClientState> found;
    vlm::spinUntil([&] {
      const auto all = clients();
      // Sets found afresh on each turn, so an earlier match is not kept. During a change of
      // accuracy the old and new clients may both exist for a moment; requiring a single client at
      // the wanted level waits until that is over.
      found = all.size() == 1 && all[0].active && all[0].level == level ? std::optional(all[0]) : std::nullopt;
      return found.has_value();
    });
    return found;
  }

 private:
  GPid pid_ = 0;
  GDBusConnection* control_ = nullptr;
};

// The simulated device with the desktop's location in it.
class GeoClueServices : public svc::ForwardingDeviceServices {
 public:
  // Location alone is replaced by the GeoClue provider; the other services are forwarded to the
  // simulated device.
  explicit GeoClueServices(svc::DeviceServices& sim) : ForwardingDeviceServices(sim) {}
  svc::LocationProvider& location() override { return geoClue; }

  GeoClueLocationProvider geoClue{kDesktopId};
};

// One call of the page's nativeCallback. In these tests status 1 carries a fix and status 9 an
// error with a code and a message.
struct Answer {
  int status = -1;
  Json message;
};

class GeoClueTest : public ShellFixture {
 protected:
  static void SetUpTestSuite() {
    vlm::adoptMainThread();
    systemBus = new PrivateBus();
    // Before the process's first system-bus connection, which GIO keeps.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus->address().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete systemBus;
    systemBus = nullptr;
  }

  void SetUp() override {
    makeBundle(configWith(vlm::test::feature("Geolocation", "VLMLocation")));
    services = std::make_shared<GeoClueServices>(*platform.deviceServices);
    // The services go in before the controller is loaded, so that its plugins find the GeoClue
    // provider. The fixture keeps a share of the pointer to reach geoClue directly.
    platform.setServices(services);
    loadController();
    // The app's own permission is granted beforehand, so a refusal seen in a test comes from the
    // desktop's side.
    services->permissions().setStatus("location", svc::AuthorizationStatus::AuthorizedWhenInUse);
  }

  // Posts the array a page would send: callback id, service, action, arguments. Draining the loop
  // lets an answer that needs no D-Bus round trip arrive before this returns, which the first test
  // relies on.
  void send(const std::string& id, const std::string& action, Json args) {
    webView()->postMessage("velum", Json::array({id, "Geolocation", action, std::move(args)}));
    vlm::drainMainLoop();
  }
  // Recovers the answers from the scripts evaluated in the page, in the order sent. The quote and
  // comma at the end of head keep the id "w1" from matching "w10".
  std::vector<Answer> answers(const std::string& id) const {
    const std::string head = "velum.require('velum/exec').nativeCallback('" + id + "',";
    std::vector<Answer> found;
    for (const auto& script : webView()->evaluatedScripts) {
      if (script.rfind(head, 0) != 0) continue;
      const std::string rest = script.substr(head.size());
      // The first comma ends the status, so commas inside the JSON do no harm. The last six
      // characters close the call and are cut off: with a rest of 40 characters and the comma at
      // 1, the message is the 32 characters from position 2.
      const auto comma = rest.find(',');
      found.push_back({std::stoi(rest.substr(0, comma)),
                       Json::parse(rest.substr(comma + 1, rest.size() - comma - 1 - 6))});
    }
    return found;
  }
  // After ten seconds this returns whatever has arrived, which may be fewer than count, and it may
  // also return more. Callers therefore check the exact size before indexing.
  std::vector<Answer> waitForAnswers(const std::string& id, std::size_t count) {
    vlm::spinUntil([&] { return answers(id).size() >= count; }, std::chrono::seconds(10));
    return answers(id);
  }

  std::shared_ptr<GeoClueServices> services;
};

}  // namespace

TEST_F(GeoClueTest, WithoutGeoClueLocationServicesAreOff) {
  // No GeoClueMock is made in this test, so nothing owns GeoClue's name on the private bus.
  EXPECT_FALSE(services->geoClue.locationServicesEnabled());
  send("g1", "getLocation", Json::array({true}));
  const auto got = answers("g1");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, (Json{{"code", 1}, {"message", "Location services are disabled."}}));
}

TEST_F(GeoClueTest, FixesReachAWatchAtTheAccuracyLevelItAskedFor) {
  GeoClueMock geoClue;
  ASSERT_TRUE(services->geoClue.locationServicesEnabled());

  send("w1", "addWatch", Json::array({"a", true}));
  auto client = geoClue.waitForOneActiveClient(8);  // exact
  ASSERT_TRUE(client);
  EXPECT_EQ(client->desktopId, kDesktopId);
  EXPECT_EQ(client->distanceThreshold, 5u);

  geoClue.setLocation(59.3293, 18.0686, 4, 28, 1.25, 270);
  auto watch = waitForAnswers("w1", 1);
  ASSERT_EQ(watch.size(), 1u);
  EXPECT_EQ(watch[0].status, 1);
  EXPECT_EQ(watch[0].message["latitude"], 59.3293);
  EXPECT_EQ(watch[0].message["longitude"], 18.0686);
  EXPECT_EQ(watch[0].message["accuracy"], 4.0);
  EXPECT_EQ(watch[0].message["altitude"], 28.0);
  EXPECT_EQ(watch[0].message["velocity"], 1.25);
  EXPECT_EQ(watch[0].message["heading"], 270.0);
  // The tolerance is one minute in milliseconds. It allows for a slow run but still catches a
  // timestamp given in seconds.
  const double nowMs =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(watch[0].message["timestamp"].get<double>(), nowMs, 60000.0);

  // Altitude, speed and heading are left at their "not known" defaults. The page must see this as
  // a negative altitudeAccuracy, not as a huge negative altitude taken for real.
  geoClue.setLocation(59.33, 18.07, 4);
  watch = waitForAnswers("w1", 2);
  ASSERT_EQ(watch.size(), 2u);
  EXPECT_EQ(watch[1].message["latitude"], 59.33);
  EXPECT_LT(watch[1].message["altitudeAccuracy"].get<double>(), 0) << "GeoClue did not know the altitude";

  // A low-accuracy request restarts updates on a new client at the
  // neighbourhood level; the first is stopped and deleted.
  send("g1", "getLocation", Json::array({false}));
  client = geoClue.waitForOneActiveClient(5);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->distanceThreshold, 10u);
  const auto once = waitForAnswers("g1", 1);  // the stand-in's current fix, coarsened
  ASSERT_EQ(once.size(), 1u);
  // The fix was set with an accuracy of 4, so 1000 shows that the low-accuracy request got the
  // coarsened fix and not the exact one sent to the watch earlier.
  EXPECT_EQ(once[0].message["accuracy"], 1000.0);

  // The last watch cleared: the client goes away.
  send("c1", "clearWatch", Json::array({"a"}));
  // Deleting the client takes further D-Bus traffic after clearWatch has returned, hence the wait.
  EXPECT_TRUE(vlm::spinUntil([&] { return geoClue.clients().empty(); }));
}

TEST_F(GeoClueTest, RefusalsOfTheDesktopReachThePage) {
  GeoClueMock geoClue;
  // Must come before the watch is added, so that the refusal meets the client's start.
  geoClue.setDenied(true);
  send("w1", "addWatch", Json::array({"a", true}));
  const auto watch = waitForAnswers("w1", 1);
  ASSERT_EQ(watch.size(), 1u);
  EXPECT_EQ(watch[0].status, 9);
  EXPECT_EQ(watch[0].message["code"], 1);
  EXPECT_NE(watch[0].message["message"].get<std::string>().find("Geolocation disabled for this application"),
            std::string::npos);
  EXPECT_TRUE(vlm::spinUntil([&] { return geoClue.clients().empty(); })) << "the refused client is deleted";

  // The agent allows no accuracy at all: location services count as off.
  geoClue.setAvailableLevel(0);
  // The provider learns of the new level through the main loop, so the answer changes a little
  // after the property is set.
  EXPECT_TRUE(vlm::spinUntil([&] { return !services->geoClue.locationServicesEnabled(); }));
}

TEST_F(GeoClueTest, GeoClueLeavingTheBusEndsUpdatesWithCodeTwo) {
  std::optional<GeoClueMock> geoClue(std::in_place);
  send("w1", "addWatch", Json::array({"a", false}));
  ASSERT_TRUE(geoClue->waitForOneActiveClient(5));
  geoClue.reset();  // the stand-in is killed
  const auto watch = waitForAnswers("w1", 1);
  ASSERT_EQ(watch.size(), 1u);
  // Code 2 means the position is unavailable, as opposed to code 1 for a refusal, so the page can
  // tell a lost service from a denied one.
  EXPECT_EQ(watch[0].message, (Json{{"code", 2}, {"message", "GeoClue left the system bus"}}));
}
