/*
 * Keeps the current NetworkPath up to date and announces it when it changes. Signals from
 * GNetworkMonitor and, once its proxy is ready, from NetworkManager all lead to recompute(), which
 * reads the state afresh. While NetworkManager has an owner on the bus, its properties are put
 * into an NMManagerState and judged by pathFromNetworkManager; otherwise GNetworkMonitor decides.
 * The callbacks hold a plain pointer to the monitor, so the destructor has to cancel the pending
 * proxy and disconnect the handlers.
 */
#include "platform/linux/LinuxNetworkMonitor.h"

#include <gio/gio.h>

#include "platform/linux/GObjectPtr.h"

namespace vlm::linux_backend {

using vlm::services::NetworkLink;
using vlm::services::NetworkPath;

namespace {

constexpr const char* kNMName = "org.freedesktop.NetworkManager";
constexpr const char* kNMPath = "/org/freedesktop/NetworkManager";
// The lowest state that counts as reachable; 50 (local) falls below it.
constexpr unsigned kNMStateConnectedSite = 60;
constexpr unsigned kNMConnectivityPortal = 2;
// NMDeviceModemCapabilities
constexpr unsigned kModemCdmaEvdo = 0x2;
constexpr unsigned kModemGsmUmts = 0x4;
constexpr unsigned kModemLte = 0x8;
constexpr unsigned kModem5GNR = 0x40;

using GVariantPtr = GHandle<GVariant, g_variant_unref>;

// Reads the proxy's cache without a bus call. A missing property or one of another type gives 0,
// which the path rules treat as not connected, or as a modem without known capabilities.
unsigned uintProperty(GDBusProxy* proxy, const char* name) {
  GVariantPtr value(g_dbus_proxy_get_cached_property(proxy, name));
  return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value.get()) : 0;
}

std::string stringProperty(GDBusProxy* proxy, const char* name) {
  GVariantPtr value(g_dbus_proxy_get_cached_property(proxy, name));
  return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ? g_variant_get_string(value.get(), nullptr)
                                                                            : "";
}

// One property of another NetworkManager object, asked for at once (a short
// call, made only for the primary connection of a modem).
GVariantPtr remoteProperty(GDBusConnection* bus, const char* path, const char* interface, const char* name) {
  // Blocks for at most 500 ms and does not start NetworkManager. A timeout or an error gives null;
  // otherwise the value is unpacked from its variant and the caller owns it.
  GVariantPtr reply(g_dbus_connection_call_sync(bus, kNMName, path, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr));
  if (!reply) return nullptr;
  GVariant* inner = nullptr;
  g_variant_get(reply.get(), "(v)", &inner);
  return GVariantPtr(inner);
}

// The capabilities of the first modem among the primary connection's devices.
unsigned primaryModemCapabilities(GDBusProxy* manager) {
  GDBusConnection* bus = g_dbus_proxy_get_connection(manager);
  GVariantPtr primary(g_dbus_proxy_get_cached_property(manager, "PrimaryConnection"));
  if (!primary || !g_variant_is_of_type(primary.get(), G_VARIANT_TYPE_OBJECT_PATH)) return 0;
  const char* connection = g_variant_get_string(primary.get(), nullptr);
  // NetworkManager uses the path "/" for "no primary connection", so there is no object to ask.
  if (g_strcmp0(connection, "/") == 0) return 0;
  GVariantPtr devices = remoteProperty(bus, connection, "org.freedesktop.NetworkManager.Connection.Active", "Devices");
  if (!devices || !g_variant_is_of_type(devices.get(), G_VARIANT_TYPE("ao"))) return 0;
  GVariantIter iter;
  g_variant_iter_init(&iter, devices.get());
  const char* device = nullptr;
  // A device without the modem interface gives no value and the loop moves on. The device paths
  // are borrowed from `devices`, which must outlive the loop.
  while (g_variant_iter_next(&iter, "&o", &device)) {
    GVariantPtr caps = remoteProperty(bus, device, "org.freedesktop.NetworkManager.Device.Modem", "CurrentCapabilities");
    if (caps && g_variant_is_of_type(caps.get(), G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(caps.get());
  }
  return 0;
}

// NetworkManager names the modem's families, not the exact technology: the
// newest family it can use now stands for its technology.
std::string radioForModem(unsigned capabilities) {
  namespace radio = vlm::services::radio;
  // The order matters, as several bits can be set at once: 0xC holds both 0x8 and 0x4 and gives
  // LTE because that test comes first. No known bit gives an empty string.
  if (capabilities & kModem5GNR) return radio::NR;
  if (capabilities & kModemLte) return radio::LTE;
  if (capabilities & kModemGsmUmts) return radio::WCDMA;
  if (capabilities & kModemCdmaEvdo) return radio::CDMAEVDORev0;
  return "";
}

}  // namespace

// Depends on nothing but its argument. State 70 with type "gsm" and capabilities 0x48 gives a
// reachable Cellular path with NR; state 60 with connectivity 2 is reachable but still needs a
// connection step. Below 60 the link stays at its default, whatever the connection type says.
NetworkPath pathFromNetworkManager(const NMManagerState& manager) {
  NetworkPath path;
  path.reachable = manager.state >= kNMStateConnectedSite;
  path.connectionRequired = path.reachable && manager.connectivity == kNMConnectivityPortal;
  if (!path.reachable) return path;
  const std::string& type = manager.primaryConnectionType;
  if (type == "802-11-wireless") {
    path.link = NetworkLink::WiFi;
  } else if (type == "802-3-ethernet") {
    path.link = NetworkLink::Ethernet;
  } else if (type == "gsm" || type == "cdma") {
    path.link = NetworkLink::Cellular;
    path.radioAccessTechnology = radioForModem(manager.modemCapabilities);
  } else {
    path.link = NetworkLink::Other;  // a VPN, bridge or bond: a local link as far as the page knows
  }
  return path;
}

struct LinuxNetworkMonitor::State {
  // Cancels the proxy's creation if the monitor is destroyed first.
  GObjectPtr<GCancellable> cancellable = adoptGObject(g_cancellable_new());
  GNetworkMonitor* monitor = g_network_monitor_get_default();  // the process's, not ours to free
  GObjectPtr<GDBusProxy> manager;
  gulong monitorSignal = 0;
};

// The proxy arrives later through a callback, so the recompute() at the end gives a first path
// from GNetworkMonitor alone.
LinuxNetworkMonitor::LinuxNetworkMonitor() : state_(std::make_unique<State>()) {
  state_->monitorSignal = g_signal_connect_swapped(
      state_->monitor, "network-changed", G_CALLBACK(+[](LinuxNetworkMonitor* self, gboolean) { self->recompute(); }),
      this);
  g_dbus_proxy_new_for_bus(
      G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, kNMName, kNMPath, kNMName,
      state_->cancellable.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        // The result must be checked before `data` is used: after a cancellation the monitor it
        // points to may already be gone.
        GErrorHolder error;
        GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, error.out());
        if (!proxy) return;  // cancelled, or no system bus: GNetworkMonitor alone
        auto* self = static_cast<LinuxNetworkMonitor*>(data);
        self->state_->manager = adoptGObject(proxy);
        auto changed = G_CALLBACK(+[](GDBusProxy*, GVariant*, GStrv, LinuxNetworkMonitor* monitor) {
          monitor->recompute();
        });
        g_signal_connect(proxy, "g-properties-changed", changed, self);
        // Notices NetworkManager starting or stopping, which switches recompute() between its two
        // sources.
        g_signal_connect_swapped(proxy, "notify::g-name-owner",
                                 G_CALLBACK(+[](LinuxNetworkMonitor* monitor) { monitor->recompute(); }), self);
        self->recompute();
      },
      this);
  recompute();
}

// The handlers carry a raw `this`, and the default network monitor outlives this object, so they
// are removed by hand before the state goes.
LinuxNetworkMonitor::~LinuxNetworkMonitor() {
  g_cancellable_cancel(state_->cancellable.get());
  g_signal_handler_disconnect(state_->monitor, state_->monitorSignal);
  if (state_->manager) g_signal_handlers_disconnect_by_data(state_->manager.get(), this);
}

// Builds the whole path anew instead of patching the old one, so it can be called from any of the
// signals in any order.
void LinuxNetworkMonitor::recompute() {
  NetworkPath path;
  GDBusProxy* manager = state_->manager.get();
  GCharPtr owner(manager ? g_dbus_proxy_get_name_owner(manager) : nullptr);
  if (owner) {
    NMManagerState nm;
    nm.state = uintProperty(manager, "State");
    nm.connectivity = uintProperty(manager, "Connectivity");
    nm.primaryConnectionType = stringProperty(manager, "PrimaryConnectionType");
    // Asking for the modem's capabilities makes blocking bus calls, so other connection types skip
    // it.
    if (nm.primaryConnectionType == "gsm" || nm.primaryConnectionType == "cdma")
      nm.modemCapabilities = primaryModemCapabilities(manager);
    path = pathFromNetworkManager(nm);
  } else {
    path.reachable = g_network_monitor_get_network_available(state_->monitor);
    path.connectionRequired =
        path.reachable && g_network_monitor_get_connectivity(state_->monitor) == G_NETWORK_CONNECTIVITY_PORTAL;
    path.link = path.reachable ? NetworkLink::Other : NetworkLink::None;
  }
  // Several signals can describe one change; listeners are told only when the resulting path
  // differs. The new path is stored first, so currentPath() already returns it during the
  // notification.
  if (path == path_) return;
  path_ = path;
  notifyPathChanged();
}

}  // namespace vlm::linux_backend
