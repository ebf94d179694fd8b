// Push notifications on the desktop backend, against real D-Bus parts on a
// private session bus: python3-dbusmock's notification daemon shows the
// notifications (and sends ActionInvoked back), a UnifiedPush distributor
// stand-in hands out endpoints and delivers messages, and a watcher on the bus
// sees the launcher-entry badge signal. The page side is the push plugin and
// the application delegate's hooks, as in the app.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/AppDelegate.h"
#include "platform/linux/LinuxPushNotifications.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/services/ForwardingDeviceServices.h"
#include "platform/services/PermissionStore.h"
#include "plugins/push/PushPlugin.h"
#include "shell/VLMCommandQueue.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ShellFixture.h"

namespace {

namespace svc = vlm::services;
using vlm::test::feature;
using vlm::test::PrivateBus;
using vlm::test::ShellFixture;

// The bus shared by the whole suite: SetUpTestSuite creates it and TearDownTestSuite deletes it.
// The helpers below dereference it without a check, so they can be used only between those two
// calls.
PrivateBus* sessionBus = nullptr;
constexpr const char* kDesktopId = "org.velum.test";

GDBusConnection* connectToBus() {
  return g_dbus_connection_new_for_address_sync(
      sessionBus->address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// python3-dbusmock's notification daemon, driven through its Mock interface.
class NotificationDaemon {
 public:
  // Spawns the daemon, waits until it owns its name and only then opens the control connection, so
  // a test that has this object can count on the name being there. The child inherits this
  // process's environment, including the bus address that SetUpTestSuite has put into it.
  NotificationDaemon() {
    gchar* argv[] = {const_cast<gchar*>("/usr/bin/python3"), const_cast<gchar*>("-m"), const_cast<gchar*>("dbusmock"),
                     const_cast<gchar*>("--template"), const_cast<gchar*>("notification_daemon"), nullptr};
    GError* error = nullptr;
    // Without DO_NOT_REAP_CHILD, GLib would start the daemon through an intermediate process, and
    // pid_ would not name a child that this process can wait for.
    if (!g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
                       nullptr, nullptr, &pid_, &error)) {
      ADD_FAILURE() << "dbusmock: " << error->message;
      g_error_free(error);
      return;
    }
    if (!sessionBus->waitForName("org.freedesktop.Notifications")) ADD_FAILURE() << "no notification daemon";
    control_ = connectToBus();
  }
  ~NotificationDaemon() {
    if (control_) g_object_unref(control_);
    PrivateBus::stop(pid_);
  }

  // The arguments of every Notify call so far.
  std::vector<GVariant*> notifyCalls() {
    // The mock answers with an array of (timestamp, arguments) pairs, so child 1 of a pair is the
    // argument list. An empty result means either no Notify yet or a failed call; a polling caller
    // simply asks again. The caller must unref each element.
    std::vector<GVariant*> calls;
    GVariant* reply = g_dbus_connection_call_sync(control_, "org.freedesktop.Notifications",
                                                  "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
                                                  "GetMethodCalls", g_variant_new("(s)", "Notify"),
                                                  G_VARIANT_TYPE("(a(tav))"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return calls;
    GVariant* list = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
      GVariant* call = g_variant_get_child_value(list, i);
      calls.push_back(g_variant_get_child_value(call, 1));  // av, owned by the caller
      g_variant_unref(call);
    }
    // The argument lists taken out above hold references of their own, so they stay valid after
    // the list and the reply are released.
    g_variant_unref(list);
    g_variant_unref(reply);
    return calls;
  }

  // Has the mock send the signal, so that it comes from the daemon's own connection as a real one
  // would. The arguments are an array of boxed variants, and the signature says which D-Bus types
  // they become: "us" goes with [<uint32 1>, <'decline'>]. The "@av" format consumes a floating
  // args, so callers pass a fresh variant and do not unref it.
  void emit(const char* name, const char* signature, GVariant* args) {
    GVariant* reply = g_dbus_connection_call_sync(
        control_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
        "EmitSignal", g_variant_new("(sss@av)", "org.freedesktop.Notifications", name, signature, args), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    else ADD_FAILURE() << "EmitSignal " << name;
  }

 private:
  GPid pid_ = 0;
  // Stays null when the spawn fails, because the constructor returns early; the destructor checks
  // for that.
  GDBusConnection* control_ = nullptr;
};

// A UnifiedPush distributor (D-Bus connector protocol 1): answers Register,
// hands out an endpoint with NewEndpoint and delivers messages.
class DistributorStandIn {
 public:
  // Puts the object on the bus first and claims the name last. GIO runs the method handlers on the
  // main context of the constructing thread, so Register is answered only while the test lets that
  // context run, and the public fields need no lock.
  DistributorStandIn() {
    bus_ = connectToBus();
    static const char* xml =
        "<node><interface name='org.unifiedpush.Distributor1'>"
        "<method name='Register'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "<method name='Unregister'><arg type='s' direction='in'/></method>"
        "</interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    // The lambda captures nothing, so it fits GIO's plain function pointer; the instance comes in
    // through the data argument, which is the "this" given at registration.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<DistributorStandIn*>(data);
          if (std::string(method) == "Register") {
            const char *service, *token, *description;
            g_variant_get(parameters, "(&s&s&s)", &service, &token, &description);
            // "&s" only borrows the strings from the parameters, so they are copied. service and
            // token must be set before newEndpoint runs, since it addresses its call with the one
            // and identifies the registration with the other.
            self->service = service;
            self->token = token;
            self->description = description;
            // The reply goes out before the endpoint. D-Bus keeps the order of messages between
            // two peers, so the app learns that it is registered before NewEndpoint reaches it.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ss)", "REGISTRATION_SUCCEEDED", ""));
            self->newEndpoint("https://push.example/ep1");
          } else {
            // GIO rejects methods that the XML does not declare, so anything other than Register
            // is Unregister here.
            ++self->unregistered;
            g_dbus_method_invocation_return_value(invocation, nullptr);
          }
        },
        nullptr, nullptr, {nullptr}};
    g_dbus_connection_register_object(bus_, "/org/unifiedpush/Distributor", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // The registration keeps its own reference to the interface description, so the node can go at
    // once.
    g_dbus_node_info_unref(node);
    // The name is requested after the object is registered, so that whoever finds the distributor
    // on the bus can call Register immediately.
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.unifiedpush.Distributor.standin", 0u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  ~DistributorStandIn() {
    // Closing the connection makes the bus drop the distributor's name at once, without waiting
    // for the last reference to go.
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  // Sends without waiting for a reply. The app runs on this same thread, so a synchronous call
  // would block the loop that has to answer it, above all when called from inside the Register
  // handler.
  void newEndpoint(const std::string& endpoint) {
    g_dbus_connection_call(bus_, service.c_str(), "/org/unifiedpush/Connector", "org.unifiedpush.Connector1",
                           "NewEndpoint", g_variant_new("(ss)", token.c_str(), endpoint.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
  void message(const std::string& body) {
    // The length is passed explicitly and the bytes are copied, so the body needs no terminator
    // and may be a temporary. The message id is "m1" for each message.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, body.data(), body.size(), 1);
    g_dbus_connection_call(bus_, service.c_str(), "/org/unifiedpush/Connector", "org.unifiedpush.Connector1",
                           "Message", g_variant_new("(s@ays)", token.c_str(), bytes, "m1"), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  std::string service, token, description;
  int unregistered = 0;

 private:
  GDBusConnection* bus_ = nullptr;
};

// The simulated device's services with the desktop's notifications and push transport.
class DesktopPushServices : public svc::ForwardingDeviceServices {
 public:
  explicit DesktopPushServices(svc::DeviceServices& sim) : ForwardingDeviceServices(sim) {}
  svc::PushNotifications& pushNotifications() override { return push; }

  vlm::linux_backend::LinuxPushNotifications push{kDesktopId};
};

// One nativeCallback call as answers() reads it back from the page's scripts.
struct Answer {
  int status = -1;
  Json message;
};

class DesktopPushTest : public ShellFixture {
 protected:
  static void SetUpTestSuite() {
    vlm::adoptMainThread();
    sessionBus = new PrivateBus();
    // Before the process's first session-bus connection, which GIO keeps.
    setenv("DBUS_SESSION_BUS_ADDRESS", sessionBus->address().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete sessionBus;
    sessionBus = nullptr;
  }
  void SetUp() override { vlm::UserDefaults::resetShared(); }
  void TearDown() override {
    // The application goes before the delegate it was built with. The drain then runs whatever the
    // teardown queued, so it cannot reach into the next test.
    application.reset();
    delegate.reset();
    controller.reset();
    vlm::drainMainLoop();
    vlm::UserDefaults::resetShared();
  }

  void launch(const std::map<std::string, std::string>& files = {{"www/index.html", "<html></html>"}}) {
    makeBundle(configWith(feature("PushNotification", "PushPlugin")), files);
    platform.deviceServices->permissions().setStatus("notifications", svc::AuthorizationStatus::Authorized);
    services = std::make_shared<DesktopPushServices>(*platform.deviceServices);
    platform.setServices(services);
    delegate = std::make_shared<AppDelegate>();
    application = std::make_unique<vlm::ui::Application>(platform, delegate);
    application->launch();
    controller = delegate->viewController;
    vlm::drainMainLoop();
  }

  // Takes the same way as a call from the page: a JSON batch holding one command, then executed at
  // once. send("clear", "clearAllNotifications") queues
  // [["clear","PushNotification","clearAllNotifications",[]]].
  void send(const std::string& id, const std::string& action, std::vector<Json> args = {}) {
    controller->commandQueue()->enqueueCommandBatch(
        Json::array({Json::array({id, "PushNotification", action, Json(std::move(args))})}).dump());
    controller->commandQueue()->executePending();
  }
  // Collects all the answers to one callback id so far, oldest first. After the prefix a call may
  // read 9,"text",1, 0) and is cut at ", 0)" to 9,"text",1; the first and last commas then give
  // status 9 and message "text". Commas inside the message do no harm, but it must not contain ",
  // 0)" itself.
  std::vector<Answer> answers(const std::string& id) {
    std::vector<Answer> found;
    const std::string prefix = "nativeCallback('" + id + "',";
    for (const auto& script : webView()->evaluatedScripts) {
      // One script may carry several callbacks, so the search goes on within the same script.
      for (auto at = script.find(prefix); at != std::string::npos; at = script.find(prefix, at + 1)) {
        std::string rest = script.substr(at + prefix.size());
        rest = rest.substr(0, rest.find(", 0)"));
        const auto first = rest.find(','), last = rest.rfind(',');
        found.push_back({std::stoi(rest.substr(0, first)), Json::parse(rest.substr(first + 1, last - first - 1))});
      }
    }
    return found;
  }
  // The count is a total since launch, not a number of new answers, so callers add to an earlier
  // size. A timeout is not reported here: whatever has arrived is returned, and the caller's check
  // on the size fails.
  std::vector<Answer> waitFor(const std::string& id, std::size_t count) {
    vlm::spinUntil([&] { return answers(id).size() >= count; }, std::chrono::seconds(10));
    return answers(id);
  }

  std::shared_ptr<DesktopPushServices> services;
  std::shared_ptr<AppDelegate> delegate;
  std::unique_ptr<vlm::ui::Application> application;
};

TEST_F(DesktopPushTest, WithoutADistributorRegistrationFails) {
  // No DistributorStandIn exists in this test, so nobody on the private bus owns a distributor
  // name and init has to be answered with an error.
  launch();
  send("init", "init", {Json{{"ios", {{"alert", true}}}}});
  auto answer = waitFor("init", 1);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].status, 9);
  EXPECT_EQ(answer[0].message, " - no UnifiedPush distributor on the session bus");
}

TEST_F(DesktopPushTest, DistributorEndpointIsTheTokenAndMessagesBecomeNotificationsWithButtons) {
  NotificationDaemon daemon;
  DistributorStandIn distributor;
  launch({{"www/index.html", "<html></html>"},
          {"PushMessaging.plist",
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>SenderID</key><string>4711</string><key>MessagingEnabled</key><true/></dict></plist>\n"}});
  // The callback, not the key, becomes the button's action id: "yes" with callback "accept" and
  // title "Accept" shows up in Notify as the pair "accept", "Accept". The "no" entry leaves out
  // "foreground", which makes it a background button.
  send("init", "init",
       {Json::parse(R"({"ios": {"alert": true, "categories": {"invite": {
           "yes": {"callback": "accept", "title": "Accept", "foreground": true},
           "no": {"callback": "decline", "title": "Decline"}}}}})")});
  auto registered = waitFor("init", 1);
  ASSERT_GE(registered.size(), 1u);
  // Two different tokens are in play: the page gets the endpoint URL as its registration id, while
  // distributor.token is what the app itself sent with Register.
  EXPECT_EQ(registered[0].message, (Json{{"registrationId", "https://push.example/ep1"}, {"registrationType", "FCM"}}));
  EXPECT_EQ(distributor.description, kDesktopId);
  EXPECT_FALSE(distributor.token.empty());
  // The token is kept for the next run, so the distributor keeps the endpoint.
  EXPECT_EQ(vlm::UserDefaults::suite("velum-unifiedpush").objectForKey("token"), distributor.token);

  // A new endpoint is a token refresh: a new registration result.
  const auto before = answers("init").size();
  distributor.newEndpoint("https://push.example/ep2");
  auto refreshed = waitFor("init", before + 1);
  EXPECT_EQ(refreshed.back().message["registrationId"], "https://push.example/ep2");

  // In the background a message is shown with its category's buttons.
  application->resignActive();
  application->enterBackground();
  distributor.message("not json");  // dropped, never a notification
  distributor.message(R"({"aps": {"alert": {"title": "T", "body": "B"}, "category": "invite"}, "notId": 5})");
  std::vector<GVariant*> calls;
  // Each poll fetches the full list anew, so the references from the previous poll are dropped
  // first. The last list is kept for the checks below. The synchronous call inside the loop is
  // answered by another process and does not depend on this thread's loop.
  vlm::spinUntil([&] {
    for (auto* c : calls) g_variant_unref(c);
    calls = daemon.notifyCalls();
    return !calls.empty();
  }, std::chrono::seconds(10));
  // Both messages went over one connection in order, so the app was given the bad one first.
  // Exactly one Notify call therefore shows that it was dropped.
  ASSERT_EQ(calls.size(), 1u);
  // Notify's arguments: app name, replaces id, icon, summary, body, actions, hints, timeout.
  auto arg = [&](int i) {
    // The arguments are boxed, so a value comes out in two steps: the box, then its content. The
    // caller must unref the result.
    GVariant* boxed = g_variant_get_child_value(calls[0], i);
    GVariant* value = g_variant_get_variant(boxed);
    g_variant_unref(boxed);
    return value;
  };
  auto text = [&](int i) {
    GVariant* value = arg(i);
    // g_variant_get_string borrows from the variant, so the text is copied before the release.
    std::string result = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return result;
  };
  EXPECT_EQ(text(3), "T");
  EXPECT_EQ(text(4), "B");
  GVariant* actionList = arg(5);
  gsize n = 0;
  // Only the array is allocated; the strings belong to actionList. Hence g_free rather than
  // g_strfreev, and the comparison before the unref.
  const gchar** actions = g_variant_get_strv(actionList, &n);
  EXPECT_EQ(std::vector<std::string>(actions, actions + n),
            (std::vector<std::string>{"default", "Open", "accept", "Accept", "decline", "Decline"}));
  g_free(actions);
  g_variant_unref(actionList);
  GVariant* hints = arg(6);
  const char* entry = nullptr;
  // "&s" points into hints, so the comparison has to happen before hints is released. A missing
  // key makes the lookup false and the null entry is not compared.
  EXPECT_TRUE(g_variant_lookup(hints, "desktop-entry", "&s", &entry) && entry == std::string(kDesktopId));
  g_variant_unref(hints);
  for (auto* c : calls) g_variant_unref(c);

  // The daemon numbered it 1; a click on "decline" (a background button)
  // reaches the page at once with its action.
  const auto sent = answers("init").size();
  daemon.emit("ActionInvoked", "us", g_variant_new_parsed("[<uint32 1>, <'decline'>]"));
  auto tapped = waitFor("init", sent + 1);
  ASSERT_EQ(tapped.size(), sent + 1);
  EXPECT_EQ(tapped.back().message["title"], "T");
  EXPECT_EQ(tapped.back().message["additionalData"]["actionCallback"], "decline");
  EXPECT_EQ(tapped.back().message["additionalData"]["notId"], 5);
  EXPECT_EQ(tapped.back().message["additionalData"]["foreground"], false);
  // Already answered: the daemon's NotificationClosed that follows is not a second response.
  daemon.emit("NotificationClosed", "uu", g_variant_new_parsed("[<uint32 1>, <uint32 2>]"));
  // The condition is never true, so this runs the loop for the full 300 ms and gives a wrong
  // second answer time to arrive.
  vlm::spinUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(answers("init").size(), sent + 1);
}

TEST_F(DesktopPushTest, BadgeIsAnnouncedOnTheBus) {
  launch();
  GDBusConnection* watcher = connectToBus();
  std::vector<std::pair<std::string, Json>> updates;
  // The null sender and path match any, so the test does not depend on which connection or object
  // the app signals from. The callback is delivered through the main loop.
  const guint subscription = g_dbus_connection_signal_subscribe(
      watcher, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
        const char* uri = nullptr;
        GVariant* properties = nullptr;
        // "&s" borrows the uri, while "@a{sv}" hands over a new reference that must be released.
        g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
        gint64 count = -1;
        gboolean visible = FALSE;
        // A lookup leaves its variable alone when the key is missing or has another type, so a
        // count that is not an int64 is recorded as -1 and fails the comparison.
        g_variant_lookup(properties, "count", "x", &count);
        g_variant_lookup(properties, "count-visible", "b", &visible);
        g_variant_unref(properties);
        static_cast<std::vector<std::pair<std::string, Json>>*>(data)->emplace_back(
            uri, Json{{"count", count}, {"count-visible", static_cast<bool>(visible)}});
      },
      &updates, nullptr);
  // Let the match rule reach the bus before anything is sent.
  g_dbus_connection_call_sync(watcher, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  updates.clear();
  send("badge", "setApplicationIconBadgeNumber", {Json{{"badge", 3}}});
  send("clear", "clearAllNotifications");
  vlm::spinUntil([&] { return updates.size() >= 2; }, std::chrono::seconds(10));
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].first, std::string("application://") + kDesktopId + ".desktop");
  EXPECT_EQ(updates[0].second, (Json{{"count", 3}, {"count-visible", true}}));
  // Clearing the notifications also resets the badge, and a count of 0 is announced as hidden.
  EXPECT_EQ(updates[1].second, (Json{{"count", 0}, {"count-visible", false}}));
  // The callback writes into a local vector, so the subscription must end before the test returns.
  g_dbus_connection_signal_unsubscribe(watcher, subscription);
  g_object_unref(watcher);
}

}  // namespace
