/*
 * Probes the machine afresh on each query, through device nodes, /proc, the system bus, uname and
 * GSettings; the class keeps no results, so a later call sees hardware or switches that changed.
 * The D-Bus queries build on each other: systemBus() gives the connection, call() makes one
 * blocking request, and property() and listHas() unpack its reply. A source that cannot be reached
 * counts as "no" rather than as an error. The calls block their thread, so a slow bus service
 * delays the caller.
 */
#include "platform/linux/LinuxDeviceCapabilities.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/GObjectPtr.h"

namespace vlm::linux_backend {

namespace {

using GVariantPtr = GHandle<GVariant, g_variant_unref>;

constexpr const char* kNM = "org.freedesktop.NetworkManager";
constexpr unsigned kNMDeviceTypeWifi = 2;
constexpr unsigned kNMDeviceStateActivated = 100;

// GLib hands out a new reference to its shared connection, which the adopting pointer releases.
// Null when the bus cannot be reached, so callers test it first.
GObjectPtr<GDBusConnection> systemBus() {
  return adoptGObject(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
}

// Waits at most 1000 ms, and the flag keeps the bus from starting a service just to answer a
// probe. A timeout, a D-Bus error and a reply of another type than `replyType` all come back as
// null.
GVariantPtr call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
                 GVariant* args, const char* replyType) {
  return GVariantPtr(g_dbus_connection_call_sync(bus, name, path, interface, method, args,
                                                 G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000,
                                                 nullptr, nullptr));
}

// Get wraps its answer in a variant, and this returns the value inside, owned by the caller. Only
// the "(v)" wrapper has been checked, so callers must test the inner type before reading it.
GVariantPtr property(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                     const char* property) {
  GVariantPtr reply = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface, property), "(v)");
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  return GVariantPtr(value);
}

// "&s" borrows each string from `names`, which must therefore outlive the loop. The loop may stop
// early at a match, so the iterator is freed by hand afterwards.
bool listHas(GDBusConnection* bus, const char* method, const char* wanted) {
  GVariantPtr names = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                           nullptr, "(as)");
  if (!names) return false;
  GVariantIter* iter = nullptr;
  g_variant_get(names.get(), "(as)", &iter);
  const char* name = nullptr;
  bool found = false;
  while (!found && g_variant_iter_next(iter, "&s", &name)) found = g_strcmp0(name, wanted) == 0;
  g_variant_iter_free(iter);
  return found;
}

}  // namespace

bool LinuxDeviceCapabilities::cameraPresent() {
  // With an error code the iterator does not throw when /dev cannot be opened; the loop then has
  // no entries and the answer is false.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    // rfind at position 0 is a prefix test: "video0" passes, "snd" does not.
    if (entry.path().filename().string().rfind("video", 0) != 0) continue;
    // A node that cannot be opened, for instance for lack of permission, is passed over, so it
    // does not count as a camera.
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability capability{};
    // `capabilities` describes the whole device, `device_caps` this one node. A webcam may also
    // have a metadata node that captures no video, so the node's own flags decide where the driver
    // reports them.
    const bool captures = ::ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0 &&
                          ((capability.capabilities & V4L2_CAP_DEVICE_CAPS ? capability.device_caps
                                                                           : capability.capabilities) &
                           V4L2_CAP_VIDEO_CAPTURE);
    ::close(fd);
    if (captures) return true;
  }
  return false;
}

bool LinuxDeviceCapabilities::microphonePresent() {
  // Lines such as "00-00: ALC257 Analog : ALC257 Analog : playback 1 : capture 1".
  std::ifstream pcm("/proc/asound/pcm");
  std::string line;
  // Without ALSA the file does not open, the first getline fails and the answer is false.
  while (std::getline(pcm, line))
    if (line.find(": capture") != std::string::npos) return true;
  return false;
}

bool LinuxDeviceCapabilities::locationServicesEnabled() {
  auto bus = systemBus();
  if (!bus) return false;
  const char* geoclue = "org.freedesktop.GeoClue2";
  // A GeoClue that is not running still counts if the bus could start it, as it often runs only on
  // demand.
  if (!listHas(bus.get(), "ListNames", geoclue) && !listHas(bus.get(), "ListActivatableNames", geoclue)) return false;
  // GNOME's location switch, where the desktop has one.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // The schema is looked up first because GSettings aborts the process when asked for one that is
  // not installed.
  GHandle<GSettingsSchema, g_settings_schema_unref> schema(
      source ? g_settings_schema_source_lookup(source, "org.gnome.system.location", TRUE) : nullptr);
  // Without a switch to consult, GeoClue's presence alone decides. The key is checked too, since
  // reading a missing key also aborts.
  if (!schema || !g_settings_schema_has_key(schema.get(), "enabled")) return true;
  auto settings = adoptGObject(g_settings_new_full(schema.get(), nullptr, nullptr));
  return g_settings_get_boolean(settings.get(), "enabled");
}

bool LinuxDeviceCapabilities::wifiEnabled() {
  auto bus = systemBus();
  GVariantPtr enabled =
      bus ? property(bus.get(), kNM, "/org/freedesktop/NetworkManager", kNM, "WirelessEnabled") : nullptr;
  // g_variant_get_boolean requires a boolean, hence the type test before it; a missing reply
  // counts as off.
  return enabled && g_variant_is_of_type(enabled.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(enabled.get());
}

// Asks NetworkManager for its devices, then each one for its type and, only if that is Wi-Fi, its
// state. The first activated Wi-Fi device ends the search, so a machine on cable alone gives
// false.
bool LinuxDeviceCapabilities::wifiConnected() {
  auto bus = systemBus();
  if (!bus) return false;
  GVariantPtr devices = call(bus.get(), kNM, "/org/freedesktop/NetworkManager", kNM, "GetDevices", nullptr, "(ao)");
  if (!devices) return false;
  GVariantIter* iter = nullptr;
  g_variant_get(devices.get(), "(ao)", &iter);
  const char* device = nullptr;
  bool connected = false;
  // "&o" borrows the path from `devices`, which stays alive until the loop is done.
  while (!connected && g_variant_iter_next(iter, "&o", &device)) {
    const char* interface = "org.freedesktop.NetworkManager.Device";
    GVariantPtr type = property(bus.get(), kNM, device, interface, "DeviceType");
    if (!type || !g_variant_is_of_type(type.get(), G_VARIANT_TYPE_UINT32) ||
        g_variant_get_uint32(type.get()) != kNMDeviceTypeWifi)
      continue;
    GVariantPtr state = property(bus.get(), kNM, device, interface, "State");
    connected = state && g_variant_is_of_type(state.get(), G_VARIANT_TYPE_UINT32) &&
                g_variant_get_uint32(state.get()) == kNMDeviceStateActivated;
  }
  g_variant_iter_free(iter);
  return connected;
}

std::string LinuxDeviceCapabilities::machine() {
  utsname name{};
  return ::uname(&name) == 0 ? name.machine : "";
}

// Starts the settings program and returns without waiting for it; true means it was launched, not
// that the panel appeared. "wifi" runs "gnome-control-center wifi", and an unlisted area such as
// "motion" opens "privacy".
bool LinuxDeviceCapabilities::openSettings(const std::string& area) {
  // GNOME Settings' panel names; "privacy" where the area has none of its own.
  static const std::pair<const char*, const char*> kPanels[] = {
      {"location", "location"}, {"camera", "camera"},   {"microphone", "microphone"},
      {"notifications", "notifications"}, {"wifi", "wifi"},
  };
  std::string panel = "privacy";
  for (const auto& [name, gnome] : kPanels)
    if (area == name) panel = gnome;
  GCharPtr program(g_find_program_in_path("gnome-control-center"));
  if (!program) return false;
  // `panel` comes from the table or the default, so text from `area` never reaches the command
  // line.
  const std::string commandLine = std::string(program.get()) + " " + panel;
  GErrorHolder error;
  auto app = adoptGObject(
      g_app_info_create_from_commandline(commandLine.c_str(), "Settings", G_APP_INFO_CREATE_NONE, error.out()));
  return app && g_app_info_launch(app.get(), nullptr, nullptr, error.out());
}

}  // namespace vlm::linux_backend
