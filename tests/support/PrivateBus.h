/*
 * Runs a dbus-daemon as a child process for the life of one object. The constructor writes a
 * configuration into a temporary folder, spawns the daemon on it and reads its address back
 * through a pipe; the destructor ends the child. Callers connect through address() and use
 * waitForName() to hold back until a service has claimed its name.
 */
#pragma once
// A D-Bus daemon of the test's own for integration tests: no service
// activation, so nothing of the machine's (its keyring, its fprintd) can be
// started on it, and it stops when the object goes away.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/ShellFixture.h"

namespace vlm::test {

class PrivateBus {
 public:
  PrivateBus() {
    const std::string config = dir_.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir_.path() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    const std::string configArg = "--config-file=" + config;
    // --nofork keeps the daemon our direct child, so pid_ names the process to stop;
    // --print-address=1 writes the address to stdout, the pipe read below.
    gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>(configArg.c_str()),
                     const_cast<gchar*>("--nofork"), const_cast<gchar*>("--print-address=1"), nullptr};
    gint out = -1;
    GError* error = nullptr;
    // Without DO_NOT_REAP_CHILD GLib would not leave the child for the waitpid in stop().
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                  nullptr, nullptr, &pid_, nullptr, &out, nullptr, &error)) {
      ADD_FAILURE() << "dbus-daemon: " << error->message;
      g_error_free(error);
      return;
    }
    // Blocks until the daemon has printed its whole line; end of file also ends the loop.
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') address_ += c;
    close(out);
  }
  ~PrivateBus() { stop(pid_); }
  const std::string& address() const { return address_; }

  // Waits until `name` has an owner on this bus.
  bool waitForName(const char* name) const {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return false;
    bool owned = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!owned && std::chrono::steady_clock::now() < deadline) {
      GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      // A failed call leaves this FALSE, so it counts as "not owned yet" and is retried until the
      // deadline.
      gboolean has = FALSE;
      if (reply) {
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
      }
      owned = has;
      if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_object_unref(bus);
    return owned;
  }

  static void stop(GPid pid) {
    // 0 is the value before a spawn, and kill(0, ...) would signal the test's own process group.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Waits for the exit, so dir_ is removed after the daemon has gone.
    waitpid(pid, nullptr, 0);
    g_spawn_close_pid(pid);
  }

 private:
  vlm::test::TempDir dir_;
  GPid pid_ = 0;
  std::string address_;
};

}  // namespace vlm::test
