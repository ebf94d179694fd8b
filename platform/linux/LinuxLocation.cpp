/*
 * Turns asynchronous GeoClue calls into location and failure callbacks. startUpdates hands the
 * request and its handlers to a shared Session, which obtains a client, subscribes to its signals,
 * sets its properties, calls Start and then reads the Location objects it is told of. The caller
 * holds a GeoClueUpdates whose destruction stops the session, while replies still in flight keep
 * the session alive long enough to clean up. The provider keeps one bus connection, shared with
 * its sessions, and one manager proxy for the blocking locationServicesEnabled query. A missing
 * bus is reported through the failure handler, not by a null result.
 */
#include "platform/linux/LinuxLocation.h"

#include <gio/gio.h>

#include <cfloat>
#include <functional>

#include "platform/linux/GObjectPtr.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"

namespace vlm::linux_backend {

namespace svc = vlm::services;

namespace {

constexpr const char* kGeoClueName = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocationInterface = "org.freedesktop.GeoClue2.Location";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// GClueAccuracyLevel.
constexpr unsigned kLevelNeighborhood = 5;
constexpr unsigned kLevelExact = 8;

// How long the question "is location switched on" may hold up the main
// thread when GeoClue has to be started for it.
constexpr int kEnabledQueryTimeoutMs = 2000;

using Reply = std::function<void(GVariant* reply, const GErrorHolder& error)>;

// Makes one asynchronous call on the system bus. The reply function is moved to the heap because
// the C callback carries a single pointer; the callback takes it back and frees it after one run.
// On failure, including a reply that does not match `replyType`, the function gets a null `reply`
// and a set `error`. An empty function means that the outcome is ignored.
void callGeoClue(GDBusConnection* bus, const std::string& path, const char* interface, const char* method,
                 GVariant* parameters, const GVariantType* replyType, Reply reply) {
  g_dbus_connection_call(
      bus, kGeoClueName, path.c_str(), interface, method, parameters, replyType, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
        GErrorHolder error;
        GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
        // The page reads GeoClue's own words, without GDBus's prefix.
        if (error) g_dbus_error_strip_remote_error(error.get());
        if (*reply) (*reply)(value, error);
        // The reply is released as soon as the function returns, so a function that needs a string
        // or child from it later must take its own copy or reference.
        if (value) g_variant_unref(value);
      },
      new Reply(std::move(reply)));
}

// Sends the standard Properties.Set call without waiting for it. A refused property is logged and
// does not stop the session.
void setClientProperty(GDBusConnection* bus, const std::string& path, const char* name, GVariant* value) {
  callGeoClue(bus, path, kPropertiesInterface, "Set", g_variant_new("(ssv)", kClientInterface, name, value), nullptr,
              [property = std::string(name)](GVariant*, const GErrorHolder& error) {
                if (error) vlm::log("GeoClue: could not set the client's " + property + ": " + error.message());
              });
}

double doubleMember(GVariant* properties, const char* key, double fallback) {
  double value = fallback;
  // The lookup also checks the type, so a key that is missing and a key that holds something other
  // than a double both give the fallback.
  if (!g_variant_lookup(properties, key, "d", &value)) return fallback;
  return value;
}

// A fix from the properties of a GeoClue Location object.
svc::LocationFix fixFromProperties(GVariant* properties) {
  svc::LocationFix fix;
  fix.latitude = doubleMember(properties, "Latitude", 0);
  fix.longitude = doubleMember(properties, "Longitude", 0);
  fix.accuracy = doubleMember(properties, "Accuracy", 0);
  // GeoClue marks an unknown altitude with the lowest double and has one
  // accuracy for the whole fix.
  const double altitude = doubleMember(properties, "Altitude", -DBL_MAX);
  // An altitude of 120 with an accuracy of 15 gives altitude 120 and altitudeAccuracy 15. The
  // lowest double, sent or used as the fallback for a missing key, leaves both fields as
  // LocationFix starts them.
  if (altitude > -DBL_MAX) {
    fix.altitude = altitude;
    fix.altitudeAccuracy = fix.accuracy;
  }
  // GeoClue itself sends -1 for an unknown heading or speed, so a missing property and an unknown
  // one look the same to the caller.
  fix.heading = doubleMember(properties, "Heading", -1);
  fix.speed = doubleMember(properties, "Speed", -1);
  guint64 seconds = 0;
  guint64 microseconds = 0;
  // The pair is seconds and microseconds since the epoch: (1000, 250000) becomes 1000.25. Without
  // it the fix is stamped with the present time in the same unit.
  if (g_variant_lookup(properties, "Timestamp", "(tt)", &seconds, &microseconds)) {
    fix.timestamp = static_cast<double>(seconds) + static_cast<double>(microseconds) / 1e6;
  } else {
    fix.timestamp = static_cast<double>(g_get_real_time()) / 1e6;
  }
  return fix;
}

// Tells a refusal from other errors, so that Start can report Denied instead of Unavailable. A
// null error does not match.
bool isAccessDenied(const GErrorHolder& error) {
  return g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED);
}

// One GeoClue client: created, configured and started on construction,
// stopped and deleted when its owner lets go. Replies that come after that
// only tidy up.
struct Session : std::enable_shared_from_this<Session> {
  GObjectPtr<GDBusConnection> bus;
  std::string desktopId;
  svc::LocationRequest request;
  svc::LocationProvider::Handlers handlers;
  // Set once the client is ready and cleared by release(); while it is empty there is nothing on
  // GeoClue's side that stop() could release.
  std::string clientPath;
  bool created = false;  // by CreateClient, so ours to delete
  unsigned signal = 0;
  unsigned nameWatch = 0;
  // Goes from false to true once and is not reset; it silences the handlers for replies and
  // signals that arrive later.
  bool stopped = false;

  // The session must already be owned by a shared_ptr. The callbacks hold a strong reference, so a
  // client that GeoClue creates after stop() still finds a session able to release it.
  void start() {
    auto self = shared_from_this();
    callGeoClue(bus.get(), kManagerPath, kManagerInterface, "CreateClient", nullptr, G_VARIANT_TYPE("(o)"),
                [self](GVariant* reply, const GErrorHolder& error) {
                  if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
                    // GeoClue before 2.5 has one client per connection.
                    return callGeoClue(self->bus.get(), kManagerPath, kManagerInterface, "GetClient", nullptr,
                                       G_VARIANT_TYPE("(o)"), [self](GVariant* reply, const GErrorHolder& error) {
                                         self->clientReady(reply, error, false);
                                       });
                  }
                  self->clientReady(reply, error, true);
                });
  }

  // Second half of start(): records the client, wires up its signals, configures it and starts it.
  // `createdByUs` is false for the client from GetClient, which release() must then stop but not
  // delete.
  void clientReady(GVariant* reply, const GErrorHolder& error, bool createdByUs) {
    if (error) return fail(svc::LocationFailure::Kind::Unavailable, "GeoClue has no client for us: " + error.message());
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    clientPath = path;
    created = createdByUs;
    // stop() ran while the request was in flight and had no path to release, so the new client is
    // given back here before anything subscribes to it.
    if (stopped) return release();

    // Subscribing before Start means that the first LocationUpdated cannot be missed. The callback
    // data is a weak pointer: a strong one would let the subscription keep the session alive after
    // its owner had let go.
    signal = g_dbus_connection_signal_subscribe(
        bus.get(), kGeoClueName, kClientInterface, "LocationUpdated", clientPath.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
          auto self = static_cast<std::weak_ptr<Session>*>(data)->lock();
          if (!self || self->stopped) return;
          const char* newPath = nullptr;
          // The signal carries the old and the new location path; the old one is skipped. The new
          // path is borrowed from the parameters, and readLocation receives it as a string of its
          // own.
          g_variant_get(parameters, "(&o&o)", nullptr, &newPath);
          self->readLocation(newPath);
        },
        new std::weak_ptr<Session>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<Session>*>(data); });

    // GeoClue that crashes or is stopped leaves its clients without a word.
    nameWatch = g_bus_watch_name_on_connection(
        bus.get(), kGeoClueName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const char*, gpointer data) {
          // Runs when the name loses its owner, and also if it has none when the watch begins.
          // fail() ignores the event once the session is stopped.
          auto self = static_cast<std::weak_ptr<Session>*>(data)->lock();
          if (self) self->fail(svc::LocationFailure::Kind::Unavailable, "GeoClue left the system bus");
        },
        new std::weak_ptr<Session>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<Session>*>(data); });

    setClientProperty(bus.get(), clientPath, "DesktopId", g_variant_new_string(desktopId.c_str()));
    setClientProperty(bus.get(), clientPath, "DistanceThreshold", g_variant_new_uint32(request.distanceFilter));
    setClientProperty(bus.get(), clientPath, "RequestedAccuracyLevel",
                      g_variant_new_uint32(GeoClueLocationProvider::accuracyLevel(request.accuracy)));
    // One connection's messages arrive in order, so Start finds the properties set.
    auto self = shared_from_this();
    // Success needs no action here, since positions come through LocationUpdated. The strong
    // reference keeps the session valid until the answer is in.
    callGeoClue(bus.get(), clientPath, kClientInterface, "Start", nullptr, nullptr,
                [self](GVariant*, const GErrorHolder& error) {
                  if (!error) return;
                  self->fail(isAccessDenied(error) ? svc::LocationFailure::Kind::Denied
                                                   : svc::LocationFailure::Kind::Unavailable,
                             "GeoClue did not start: " + error.message());
                });
  }

  // Fetches the properties of one Location object in a single call and turns them into a fix. The
  // reply may come after stop(), hence the check before any handler is used.
  void readLocation(const std::string& path) {
    auto self = shared_from_this();
    callGeoClue(bus.get(), path, kPropertiesInterface, "GetAll", g_variant_new("(s)", kLocationInterface),
                G_VARIANT_TYPE("(a{sv})"), [self](GVariant* reply, const GErrorHolder& error) {
                  if (self->stopped) return;
                  if (error) {
                    // One unreadable location is logged and skipped; the session goes on and waits
                    // for the next signal.
                    vlm::log("GeoClue: a location could not be read: " + error.message());
                    return;
                  }
                  GVariant* properties = g_variant_get_child_value(reply, 0);
                  const svc::LocationFix fix = fixFromProperties(properties);
                  g_variant_unref(properties);
                  // A fix that the shared check rejects is reported as a failure and not passed
                  // on, but the client keeps running, so later fixes can still arrive.
                  if (auto problem = svc::locationFixProblem(fix)) {
                    return self->fail(svc::LocationFailure::Kind::Unknown, "GeoClue sent no usable position: " + *problem);
                  }
                  if (self->handlers.location) self->handlers.location(fix);
                });
  }

  // Reports a problem without stopping or releasing anything, so the handler can be called more
  // than once in a session. Nothing is reported after stop().
  void fail(svc::LocationFailure::Kind kind, std::string description) {
    if (stopped || !handlers.failure) return;
    handlers.failure(svc::LocationFailure{kind, std::move(description)});
  }

  // The flag is set first so that nothing reaches the handlers from here on. With no path yet, the
  // release is left to clientReady.
  void stop() {
    stopped = true;
    if (!clientPath.empty()) release();
  }

  // Stops our GeoClue client and deletes it when we made it.
  void release() {
    // The local subscriptions go first, then the client is stopped and, if we made it, deleted.
    // Resetting the ids and the path lets a later stop() find nothing left to release.
    if (signal) g_dbus_connection_signal_unsubscribe(bus.get(), signal);
    signal = 0;
    if (nameWatch) g_bus_unwatch_name(nameWatch);
    nameWatch = 0;
    callGeoClue(bus.get(), clientPath, kClientInterface, "Stop", nullptr, nullptr, nullptr);
    if (created)
      callGeoClue(bus.get(), kManagerPath, kManagerInterface, "DeleteClient",
                  g_variant_new("(o)", clientPath.c_str()), nullptr, nullptr);
    clientPath.clear();
  }
};

// The handle given to the caller: its lifetime is the lifetime of the updates. The session itself
// may live a little longer, held by replies that are still due.
class GeoClueUpdates : public svc::LocationUpdates {
 public:
  explicit GeoClueUpdates(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  ~GeoClueUpdates() override { session_->stop(); }

 private:
  std::shared_ptr<Session> session_;
};

// Updates that can never start: the failure comes on a later turn.
class FailedUpdates : public svc::LocationUpdates {
 public:
  // The posted task holds only a weak reference to `alive_`. If the caller drops this object
  // before the task runs, the lock fails and the handler is not called.
  FailedUpdates(svc::LocationProvider::Handlers handlers, std::string reason) : alive_(std::make_shared<bool>(true)) {
    std::weak_ptr<bool> alive = alive_;
    vlm::dispatchToMain([alive, handlers = std::move(handlers), reason = std::move(reason)] {
      if (alive.lock() && handlers.failure)
        handlers.failure(svc::LocationFailure{svc::LocationFailure::Kind::Unavailable, reason});
    });
  }

 private:
  std::shared_ptr<bool> alive_;
};

}  // namespace

GeoClueLocationProvider::GeoClueLocationProvider(std::string desktopId) : desktopId_(std::move(desktopId)) {}

GeoClueLocationProvider::~GeoClueLocationProvider() {
  if (manager_) g_object_unref(manager_);
  if (bus_) g_object_unref(bus_);
}

// Best asks for level 8; any other accuracy asks for level 5.
unsigned GeoClueLocationProvider::accuracyLevel(svc::LocationAccuracy accuracy) {
  return accuracy == svc::LocationAccuracy::Best ? kLevelExact : kLevelNeighborhood;
}

// Connects at the first call and remembers the outcome, a failure included, so later calls return
// null at once instead of trying again. The provider keeps the reference; callers borrow the
// pointer.
GDBusConnection* GeoClueLocationProvider::bus() {
  if (!busTried_) {
    busTried_ = true;
    GErrorHolder error;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error.out());
    if (!bus_) vlm::log("GeoClue: no system bus: " + error.message());
  }
  return bus_;
}

// Answers from the proxy's cache while GeoClue is running and asks over the bus when it is not. No
// bus, no answer and an accuracy level of 0 all count as switched off.
bool GeoClueLocationProvider::locationServicesEnabled() {
  GDBusConnection* connection = bus();
  if (!connection) return false;
  if (!manager_) {
    GErrorHolder error;
    manager_ = g_dbus_proxy_new_sync(connection, G_DBUS_PROXY_FLAGS_NONE, nullptr, kGeoClueName, kManagerPath,
                                     kManagerInterface, nullptr, error.out());
    if (!manager_) return false;
  }
  GCharPtr owner(g_dbus_proxy_get_name_owner(manager_));
  if (owner) {
    // A cached read needs no round trip. The property may be absent, which gives null and so a
    // result of false.
    GVariant* level = g_dbus_proxy_get_cached_property(manager_, "AvailableAccuracyLevel");
    const bool enabled = level && g_variant_is_of_type(level, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(level) > 0;
    if (level) g_variant_unref(level);
    return enabled;
  }
  // GeoClue leaves when it has had no clients for a while; asking starts it
  // again (the proxy then follows the new owner).
  GErrorHolder error;
  // This call blocks the calling thread for at most 2000 ms. Its flags permit D-Bus to start the
  // service, which the cached read above would not do.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, kGeoClueName, kManagerPath, kPropertiesInterface, "Get",
      g_variant_new("(ss)", kManagerInterface, "AvailableAccuracyLevel"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kEnabledQueryTimeoutMs, nullptr, error.out());
  if (!reply) return false;
  GVariant* level = nullptr;
  g_variant_get(reply, "(v)", &level);
  const bool enabled = g_variant_is_of_type(level, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(level) > 0;
  g_variant_unref(level);
  g_variant_unref(reply);
  return enabled;
}

// Returns an object in both cases. Without a bus it is a FailedUpdates, which reports on a later
// turn, so the handler does not run before the caller has its result.
std::unique_ptr<svc::LocationUpdates> GeoClueLocationProvider::startUpdates(const svc::LocationRequest& request,
                                                                            Handlers handlers) {
  GDBusConnection* connection = bus();
  if (!connection) return std::make_unique<FailedUpdates>(std::move(handlers), "GeoClue: no system bus");
  auto session = std::make_shared<Session>();
  // The session takes its own reference to the connection, because a pending reply can keep it
  // alive after the provider is gone.
  session->bus = retainGObject(connection);
  session->desktopId = desktopId_;
  session->request = request;
  session->handlers = std::move(handlers);
  session->start();
  return std::make_unique<GeoClueUpdates>(std::move(session));
}

}  // namespace vlm::linux_backend
