/*
 * Carries push messages and desktop notifications over the D-Bus session bus. Registration sends a
 * stored token to a UnifiedPush distributor, which then calls the exported connector object with
 * an endpoint, with messages or with the end of the registration. A message goes to the VoIP
 * delegate once VoIP is registered, and otherwise through deliverPush, which is given show() for
 * displaying it. Shown payloads are kept by the server's notification id, so that a later click,
 * close or removal finds its payload. The bus is connected on first use, and replies that can
 * outlive the object test a weak reference before they touch it.
 */
#include "platform/linux/LinuxPushNotifications.h"

#include <gio/gio.h>

#include <algorithm>

#include "platform/linux/GObjectPtr.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/Application.h"

namespace vlm::linux_backend {

namespace svc = vlm::services;

namespace {

constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
// A distributor is any bus name that starts with this, so several can be present at once.
constexpr const char* kDistributorPrefix = "org.unifiedpush.Distributor.";
constexpr const char* kDistributorPath = "/org/unifiedpush/Distributor";
constexpr const char* kDistributorInterface = "org.unifiedpush.Distributor1";
constexpr const char* kConnectorPath = "/org/unifiedpush/Connector";
// GDBus checks incoming calls against these signatures before it runs connectorMethod, so the
// format strings there must change together with this text.
constexpr const char* kConnectorXml =
    "<node><interface name='org.unifiedpush.Connector1'>"
    "<method name='Message'><arg type='s' name='token' direction='in'/>"
    "<arg type='ay' name='message' direction='in'/><arg type='s' name='id' direction='in'/></method>"
    "<method name='NewEndpoint'><arg type='s' name='token' direction='in'/>"
    "<arg type='s' name='endpoint' direction='in'/></method>"
    "<method name='Unregistered'><arg type='s' name='token' direction='in'/></method>"
    "</interface></node>";
// The user-defaults suite that keeps the connector's token.
constexpr const char* kConnectorSuite = "velum-unifiedpush";
constexpr const char* kConnectorTokenKey = "token";
// The freedesktop notification's own key for a click on its body.
constexpr const char* kDefaultActionKey = "default";
// NotificationClosed reason: dismissed by the user.
constexpr unsigned kClosedByUser = 2;

// Also false while there is no shared application, so a push that comes then counts as arriving in
// an inactive app.
bool isActive() {
  auto* app = vlm::ui::Application::shared();
  return app && app->applicationState() == vlm::ui::Application::State::Active;
}

// Brings a JSON value to text that can be compared: a string gives its bare characters and other
// values their JSON form, so the number 7 and the string "7" both give 7. Null gives empty text.
std::string textOf(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

// Receives the distributor's calls on the exported object and hands them to the matching handler.
// Each branch answers the invocation exactly once, since answering also consumes it.
void connectorMethod(GDBusConnection*, const char*, const char*, const char*, const char* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<LinuxPushNotifications*>(data);
  const std::string name = method;
  if (name == "Message") {
    const char* token = nullptr;
    GVariant* bytes = nullptr;
    const char* id = nullptr;
    // The & strings point into parameters and are not freed here, while @ay hands out a reference
    // of its own that has to be released.
    g_variant_get(parameters, "(&s@ay&s)", &token, &bytes, &id);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
    // An empty array can come back as a null pointer, hence the fallback. The explicit size keeps
    // zero bytes in the body, and the copy has to be made before the array is released.
    const std::string body(data ? data : "", size);
    g_variant_unref(bytes);
    // Answered before the handler runs, so the distributor does not wait for the app's delegates.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->onMessage(token, body);
  } else if (name == "NewEndpoint") {
    const char* token = nullptr;
    const char* endpoint = nullptr;
    g_variant_get(parameters, "(&s&s)", &token, &endpoint);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->onNewEndpoint(token, endpoint);
  } else if (name == "Unregistered") {
    const char* token = nullptr;
    g_variant_get(parameters, "(&s)", &token);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->onUnregistered(token);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

// The interface declares no properties, so the getter and setter stay null.
const GDBusInterfaceVTable kConnectorVTable = {connectorMethod, nullptr, nullptr, {nullptr}};

}  // namespace

// The id is expected without the .desktop suffix: the badge code appends that itself, while
// notifications use the id as it is for the application name, the icon and the desktop-entry hint.
LinuxPushNotifications::LinuxPushNotifications(std::string desktopId) : desktopId_(std::move(desktopId)) {}

// The handlers registered on the bus carry a raw pointer to this object, so they are withdrawn
// before the connection is released. If the bus was never reached there is nothing to withdraw.
LinuxPushNotifications::~LinuxPushNotifications() {
  *alive_ = false;
  if (!bus_) return;
  if (connectorId_) g_dbus_connection_unregister_object(bus_, connectorId_);
  if (actionSignal_) g_dbus_connection_signal_unsubscribe(bus_, actionSignal_);
  if (closedSignal_) g_dbus_connection_signal_unsubscribe(bus_, closedSignal_);
  g_object_unref(bus_);
}

// Connects at most once. A failed attempt is remembered too, so later calls return null without
// trying or logging again. The first success also subscribes to the notification signals and
// exports the connector, which is why other methods get the connection from here.
GDBusConnection* LinuxPushNotifications::bus() {
  if (busTried_) return bus_;
  busTried_ = true;
  GErrorHolder error;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  if (!bus_) {
    vlm::log("velum: no session bus for notifications: " + error.message());
    return nullptr;
  }
  actionSignal_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, kNotificationsName, "ActionInvoked", kNotificationsPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
        // The signature is the sender's choice, and g_variant_get must not be called with a format
        // that does not fit the value, so other shapes are dropped first.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
        guint32 id = 0;
        const char* key = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &key);
        static_cast<LinuxPushNotifications*>(data)->onActionInvoked(id, key);
      },
      this, nullptr);
  closedSignal_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, kNotificationsName, "NotificationClosed", kNotificationsPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
        guint32 id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        static_cast<LinuxPushNotifications*>(data)->onNotificationClosed(id, reason);
      },
      this, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kConnectorXml, nullptr);
  // The registration takes its own reference to the interface description, so the node can be
  // released straight after. On failure the id stays zero and the connection is still returned:
  // notifications keep working, while registerWithDistributor reports the missing connector.
  connectorId_ = g_dbus_connection_register_object(bus_, kConnectorPath, node->interfaces[0], &kConnectorVTable, this,
                                                   nullptr, error.out());
  g_dbus_node_info_unref(node);
  if (!connectorId_) vlm::log("velum: the push connector could not be exported: " + error.message());
  return bus_;
}

void LinuxPushNotifications::setDelegate(std::weak_ptr<svc::PushNotificationsDelegate> delegate) {
  delegate_ = std::move(delegate);
}

void LinuxPushNotifications::setNotificationCategories(std::vector<svc::NotificationCategory> categories) {
  categories_ = std::move(categories);
}

// Finds the category named by aps.category. The result points into categories_, so it must not be
// kept past the next setNotificationCategories. Null means that the payload names no category or
// an unknown one; with duplicate identifiers the first wins.
const svc::NotificationCategory* LinuxPushNotifications::categoryOf(const Json& payload) const {
  if (!payload.is_object() || !payload.contains("aps") || !payload["aps"].is_object()) return nullptr;
  const Json& aps = payload["aps"];
  if (!aps.contains("category") || !aps["category"].is_string()) return nullptr;
  const auto& id = aps["category"].get_ref<const std::string&>();
  for (const auto& category : categories_)
    if (category.identifier == id) return &category;
  return nullptr;
}

// Sends the notification without waiting for the server. A payload with neither title nor body
// shows nothing, and it is recorded in delivered_ only once the server has replied with an id.
void LinuxPushNotifications::show(const Json& payload) {
  auto* connection = bus();
  if (!connection) return;
  const auto text = svc::notificationText(payload);
  if (text.title.empty() && text.body.empty()) return;
  GVariantBuilder actions;
  // Notify takes its actions as a flat list of key and label in turn. A category with one action
  // "reply" titled "Reply" gives: default, Open, reply, Reply.
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", kDefaultActionKey);
  g_variant_builder_add(&actions, "s", "Open");
  if (const auto* category = categoryOf(payload)) {
    for (const auto& action : category->actions) {
      g_variant_builder_add(&actions, "s", action.identifier.c_str());
      g_variant_builder_add(&actions, "s", action.title.c_str());
    }
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktopId_.c_str()));
  const Json& aps = payload.is_object() && payload.contains("aps") ? payload["aps"] : Json();
  if (aps.is_object() && aps.contains("sound") && aps["sound"].is_string())
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(aps["sound"].get<std::string>().c_str()));
  // Travels with the call because the id to file the payload under is known only from the reply.
  // The self pointer may be used only after alive has been locked.
  struct Pending {
    std::weak_ptr<bool> alive;
    LinuxPushNotifications* self;
    Json payload;
  };
  auto* pending = new Pending{alive_, this, payload};
  // Building the arguments consumes both builders, so neither is cleared afterwards. The 0 asks
  // for a new notification instead of replacing one, and the last -1 leaves the display time to
  // the server.
  g_dbus_connection_call(
      connection, kNotificationsName, kNotificationsPath, kNotificationsName, "Notify",
      g_variant_new("(susssasa{sv}i)", desktopId_.c_str(), 0u, desktopId_.c_str(), text.title.c_str(),
                    text.body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes ownership back first, so that the early return on an error frees it as well.
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GErrorHolder error;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
        if (!reply) return vlm::log("velum: notification not shown: " + error.message());
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        if (pending->alive.lock()) pending->self->delivered_[id] = std::move(pending->payload);
      },
      pending);
}

// Closes the shown notifications whose notId has the same text as the given one; several can
// match. The completion runs before this method returns, without waiting for the server to close
// them.
void LinuxPushNotifications::removeDeliveredNotifications(const Json& notId, std::function<void()> completion) {
  const std::string wanted = textOf(notId);
  for (auto it = delivered_.begin(); it != delivered_.end();) {
    const Json& payload = it->second;
    const bool match = payload.is_object() && payload.contains("notId") && textOf(payload["notId"]) == wanted;
    if (!match) {
      ++it;
      continue;
    }
    if (auto* connection = bus())
      g_dbus_connection_call(connection, kNotificationsName, kNotificationsPath, kNotificationsName,
                             "CloseNotification", g_variant_new("(u)", it->first), nullptr, G_DBUS_CALL_FLAGS_NONE,
                             -1, nullptr, nullptr, nullptr);
    // Erased at once, so the NotificationClosed signal that follows finds no entry and is not
    // reported to the delegate as a dismissal.
    it = delivered_.erase(it);
  }
  if (completion) completion();
}

// Broadcasts the count as a launcher signal, to which nothing replies. A badge of 3 sends count 3
// and visible true; 0 or a negative number sends visible false, which hides it. The number is kept
// in badge_ even when there is no bus.
void LinuxPushNotifications::setApplicationIconBadgeNumber(int badge) {
  badge_ = badge;
  auto* connection = bus();
  if (!connection) return;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(badge));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(badge > 0));
  const std::string uri = "application://" + desktopId_ + ".desktop";
  // An object path element may hold only letters, digits and underscores, so the URI cannot be
  // used directly. Its hash gives a digits-only element that depends on the desktop id alone.
  const std::string path = "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(uri.c_str()));
  GErrorHolder error;
  if (!g_dbus_connection_emit_signal(connection, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
                                     g_variant_new("(sa{sv})", uri.c_str(), &properties), error.out()))
    vlm::log("velum: badge not announced: " + error.message());
}

// ---- the push transport ----

void LinuxPushNotifications::registrationFailed(const std::string& reason) {
  // Cleared so that a later registration can send a new request.
  registering_ = false;
  if (wantsDeviceToken_)
    if (auto delegate = delegate_.lock()) delegate->didFailToRegisterForRemoteNotificationsWithError(reason);
  // VoIP and messaging get no failure callback here, so for them the reason goes to the log.
  if (voipRegistered_ || messagingConfigured_) vlm::log("velum: push registration failed: " + reason);
}

// Shared by device tokens, messaging and VoIP. A known endpoint is announced again, and a request
// already under way is left to finish, since its endpoint reaches everyone who has asked by then.
// Otherwise the distributor is asked, and success shows only when onNewEndpoint runs.
void LinuxPushNotifications::registerWithDistributor() {
  if (endpoint_) {
    // Already registered: the known endpoint is handed out again on a later turn.
    struct Again {
      std::weak_ptr<bool> alive;
      LinuxPushNotifications* self;
      std::string endpoint;
    };
    // The destructor does not remove this idle callback, so it checks alive itself. onNewEndpoint
    // then informs every registered party again, not just the one that asked now.
    g_idle_add_once(
        [](gpointer data) {
          std::unique_ptr<Again> again(static_cast<Again*>(data));
          if (again->alive.lock()) again->self->onNewEndpoint(again->self->token_, again->endpoint);
        },
        new Again{alive_, this, *endpoint_});
    return;
  }
  if (registering_) return;
  auto* connection = bus();
  // The endpoint arrives as a call on the connector object, so registering without an exported
  // connector could never complete.
  if (!connection || !connectorId_) return registrationFailed("no session bus for push messages");
  GErrorHolder error;
  // Blocks the calling thread for up to 5000 ms. ListNames returns only names that have an owner
  // now, so a distributor that is not running is not found.
  GVariant* names = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out());
  if (!names) return registrationFailed("the session bus lists no names: " + error.message());
  std::vector<std::string> distributors;
  GVariantIter* iter = nullptr;
  const char* name = nullptr;
  g_variant_get(names, "(as)", &iter);
  while (g_variant_iter_loop(iter, "&s", &name))
    if (g_str_has_prefix(name, kDistributorPrefix)) distributors.emplace_back(name);
  g_variant_iter_free(iter);
  g_variant_unref(names);
  if (distributors.empty()) return registrationFailed("no UnifiedPush distributor on the session bus");
  // The bus promises no order. Sorting makes the choice repeatable: with names ending in b and a
  // present, the one ending in a is taken whichever was listed first.
  std::sort(distributors.begin(), distributors.end());

  if (token_.empty()) {
    // The distributor keys the registration (and so the endpoint the app's
    // server knows) by this token: it is kept across runs.
    auto& store = vlm::UserDefaults::suite(kConnectorSuite);
    // A missing, empty or non-string value counts as no token, and a random UUID is then made and
    // stored in its place.
    const Json kept = store.objectForKey(kConnectorTokenKey);
    if (kept.is_string() && !kept.get_ref<const std::string&>().empty()) {
      token_ = kept.get<std::string>();
    } else {
      GCharPtr uuid(g_uuid_string_random());
      token_ = toString(uuid);
      store.setObject(kConnectorTokenKey, token_);
      store.synchronize();
    }
  }
  // Stays set after the distributor has accepted, until the endpoint arrives or a failure is
  // reported, so that repeated calls in between send no second Register.
  registering_ = true;
  struct Pending {
    std::weak_ptr<bool> alive;
    LinuxPushNotifications* self;
  };
  g_dbus_connection_call(
      connection, distributors.front().c_str(), kDistributorPath, kDistributorInterface, "Register",
      g_variant_new("(sss)", g_dbus_connection_get_unique_name(connection), token_.c_str(), desktopId_.c_str()),
      G_VARIANT_TYPE("(ss)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GErrorHolder error;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
        // The object may be gone by now; the reply still has to be released on this path.
        if (!pending->alive.lock()) {
          if (reply) g_variant_unref(reply);
          return;
        }
        if (!reply) return pending->self->registrationFailed("the distributor did not answer: " + error.message());
        const char* outcome = nullptr;
        const char* reason = nullptr;
        g_variant_get(reply, "(&s&s)", &outcome, &reason);
        // Both pointers lead into the reply, so the texts are copied before it is released.
        const std::string outcomeText = outcome, reasonText = reason;
        g_variant_unref(reply);
        // On success the endpoint follows as a NewEndpoint call.
        if (outcomeText != "REGISTRATION_SUCCEEDED")
          pending->self->registrationFailed(reasonText.empty() ? "the distributor refused the registration" : reasonText);
      },
      new Pending{alive_, this});
}

void LinuxPushNotifications::registerForRemoteNotifications() {
  // Set before registering, because that can fail at once and registrationFailed informs the
  // delegate only when this flag is set.
  wantsDeviceToken_ = true;
  registerWithDistributor();
}

// Ends the shared registration only when neither VoIP nor messaging needs it; otherwise only the
// device token callbacks stop. The token is kept, so registering later uses the same one.
void LinuxPushNotifications::unregisterForRemoteNotifications() {
  wantsDeviceToken_ = false;
  if (voipRegistered_ || messagingConfigured_ || token_.empty()) return;
  auto* connection = bus();
  if (!connection) return;
  GErrorHolder error;
  // The distributor chosen at registration is not remembered, so Unregister goes to each one now
  // on the bus. The replies are not awaited.
  GVariant* names = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out());
  if (!names) return;
  GVariantIter* iter = nullptr;
  const char* name = nullptr;
  g_variant_get(names, "(as)", &iter);
  while (g_variant_iter_loop(iter, "&s", &name))
    if (g_str_has_prefix(name, kDistributorPrefix))
      g_dbus_connection_call(connection, name, kDistributorPath, kDistributorInterface, "Unregister",
                             g_variant_new("(s)", token_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                             nullptr, nullptr);
  g_variant_iter_free(iter);
  g_variant_unref(names);
  // Without this, the next registration would hand out the old endpoint instead of asking the
  // distributor again.
  endpoint_.reset();
}

// The argument is not used: the endpoint itself serves as the messaging registration token.
void LinuxPushNotifications::configureMessaging(const std::string&) {
  messagingConfigured_ = true;
  registerWithDistributor();
}

// UnifiedPush has no topics: an application server sends to the endpoint it
// was given. Topics stay the page's own business; they are only logged.
void LinuxPushNotifications::subscribeToTopic(const std::string& topic) {
  vlm::log("velum: push topics are kept by the application server (" + topic + ")");
}
void LinuxPushNotifications::unsubscribeFromTopic(const std::string& topic) {
  vlm::log("velum: push topics are kept by the application server (" + topic + ")");
}

// From here on onMessage sends every JSON object message to VoIP, and nothing in this code clears
// the flag. A later call replaces the delegate.
void LinuxPushNotifications::registerVoIP(std::weak_ptr<svc::VoIPPushDelegate> delegate) {
  voip_ = std::move(delegate);
  voipRegistered_ = true;
  registerWithDistributor();
}

// Handles first, changed and repeated endpoints alike, and ignores calls that carry another token.
// The state is stored before anyone is informed, so a delegate that registers again from its
// callback finds the endpoint and starts no new request. The device token handed out is the
// endpoint's characters as bytes.
void LinuxPushNotifications::onNewEndpoint(const std::string& token, const std::string& endpoint) {
  if (token != token_) return;
  registering_ = false;
  endpoint_ = endpoint;
  const Bytes bytes(endpoint.begin(), endpoint.end());
  if (wantsDeviceToken_)
    if (auto delegate = delegate_.lock()) delegate->didRegisterForRemoteNotificationsWithDeviceToken(bytes);
  if (voipRegistered_)
    if (auto voip = voip_.lock()) voip->didUpdatePushCredentials(bytes);
  // Every endpoint, the first one too, is a new registration token.
  if (messagingConfigured_ && tokenRefresh_) tokenRefresh_();
}

// Only the stored endpoint is forgotten, so it is no longer handed out; the delegates are not
// told.
void LinuxPushNotifications::onUnregistered(const std::string& token) {
  if (token != token_) return;
  endpoint_.reset();
  vlm::log("velum: the push distributor ended the registration");
}

void LinuxPushNotifications::onMessage(const std::string& token, const std::string& body) {
  if (token != token_) return;
  // The false makes malformed text give a discarded value instead of an exception, which must not
  // pass through the C callback that led here.
  Json payload = Json::parse(body, nullptr, false);
  if (payload.is_discarded() || !payload.is_object()) {
    vlm::log("velum: a push message that is not a JSON object was dropped");
    return;
  }
  // VoIP takes precedence even when its delegate no longer exists: the message then ends here and
  // does not fall through to the notification delegate.
  if (voipRegistered_) {
    if (auto voip = voip_.lock()) voip->didReceiveIncomingPush(payload);
    return;
  }
  auto delegate = delegate_.lock();
  if (!delegate) return;
  // The active state is read at delivery time, and show() runs only if deliverPush calls it. The
  // background fetch result is not used.
  svc::deliverPush(*delegate, payload, isActive(), [this](const Json& shown) { show(shown); },
                   [](svc::BackgroundFetchResult) {});
}

// Turns a click on a shown notification into the delegate's response. An id without an entry in
// delivered_ is ignored.
void LinuxPushNotifications::onActionInvoked(unsigned id, const std::string& actionKey) {
  auto it = delivered_.find(id);
  if (it == delivered_.end()) return;
  const Json payload = std::move(it->second);
  delivered_.erase(it);  // the NotificationClosed that follows finds nothing
  auto delegate = delegate_.lock();
  if (!delegate) return;
  // A click on the body brings the app forward. A button does so only when the payload's category
  // marks that action as foreground, so a key found in no category leaves the application state
  // alone.
  bool foreground = true;
  std::string action = svc::UNNotificationDefaultActionIdentifier;
  if (actionKey != kDefaultActionKey) {
    action = actionKey;
    foreground = false;
    if (const auto* category = categoryOf(payload))
      for (const auto& a : category->actions)
        if (a.identifier == actionKey) foreground = a.foreground;
  }
  auto* app = vlm::ui::Application::shared();
  // Read before enterForeground, which can change the state. A background app enters the
  // foreground before the delegate hears of the response and becomes active after it; an app in
  // another inactive state skips the first step.
  const bool wasActive = isActive();
  if (foreground && !wasActive && app && app->applicationState() == vlm::ui::Application::State::Background)
    app->enterForeground();
  delegate->didReceiveNotificationResponse(payload, action, [] {});
  if (foreground && !wasActive && app) app->becomeActive();
}

// The entry is dropped whatever the reason, but only reason 2 reaches the delegate. A notification
// that expires (reason 1) loses its payload silently, so a later action signal for its id is
// ignored.
void LinuxPushNotifications::onNotificationClosed(unsigned id, unsigned reason) {
  auto it = delivered_.find(id);
  if (it == delivered_.end()) return;
  const Json payload = std::move(it->second);
  delivered_.erase(it);
  if (reason != kClosedByUser) return;
  if (auto delegate = delegate_.lock())
    delegate->didReceiveNotificationResponse(payload, svc::UNNotificationDismissActionIdentifier, [] {});
}

}  // namespace vlm::linux_backend
