/*
 * Installs, refreshes and removes the desktop entry of a bundle in the user's data folder.
 * Installing and refreshing share writeInstalledEntry, which gathers config.xml, the bundle's info
 * dictionary and the stored quick actions into an InstalledApp, lets desktopEntryFor turn that
 * into an entry, writes it and then updates the desktop database. The main bundle is shared state:
 * the entry's path and several of its values come from it, so it must be set before any of this
 * runs.
 */
#include "app/InstallCommand.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>

#include "app/PackageCommand.h"
#include "platform/linux/GObjectPtr.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/Sandbox.h"
#include "platform/runtime/Text.h"

namespace fs = std::filesystem;
namespace svc = vlm::services;

namespace {

// Returns the exit status 1, so that a caller can report and leave in one statement.
int fail(const std::string& message) {
  std::cerr << "velum: " << message << "\n";
  return 1;
}

// The URL schemes of Info.plist's CFBundleURLTypes, lower case, each once.
std::vector<std::string> urlSchemesOf(const vlm::Bundle& bundle) {
  std::vector<std::string> schemes;
  const Json types = bundle.objectForInfoDictionaryKey("CFBundleURLTypes");
  if (!types.is_array()) return schemes;
  for (const auto& type : types) {
    if (!type.is_object() || !type.contains("CFBundleURLSchemes") || !type["CFBundleURLSchemes"].is_array()) continue;
    for (const auto& scheme : type["CFBundleURLSchemes"]) {
      // GLib judges the scheme as part of a tiny URI: "myapp" is tested as "myapp:x". One that
      // does not parse is skipped and the others are kept.
      if (!scheme.is_string() || !g_uri_is_valid((scheme.get<std::string>() + ":x").c_str(), G_URI_FLAGS_NONE, nullptr))
        continue;
      const std::string lower = vlm::asciiLowercase(scheme.get<std::string>());
      // Compared after lowering, so "MyApp" and "myapp" give a single handler type; the order of
      // first appearance is kept.
      if (std::find(schemes.begin(), schemes.end(), lower) == schemes.end()) schemes.push_back(lower);
    }
  }
  return schemes;
}

// A system icon type wins over a template. A template is a path within the bundle, tried as it
// stands, then with .svg and .png; one containing ".." is ignored. An empty result makes
// desktopEntryText leave out the Icon key.
std::string quickActionIcon(const svc::ShortcutItem& item, const std::string& bundle) {
  if (item.iconType) return svc::shortcutIconThemeName(*item.iconType);
  if (item.iconTemplate && item.iconTemplate->find("..") == std::string::npos) {
    std::error_code ec;
    for (const char* extension : {"", ".svg", ".png"}) {
      const fs::path path = fs::path(bundle) / (*item.iconTemplate + extension);
      if (fs::is_regular_file(path, ec)) return path.string();
    }
  }
  return "";
}

// The link gives the absolute path of this process's binary, so the entry does not depend on PATH;
// the bare name is only the fallback when the link cannot be read.
std::string runningBinary() {
  vlm::linux_backend::GCharPtr path(g_file_read_link("/proc/self/exe", nullptr));
  return path ? path.get() : "velum";
}

std::string applicationsFolder() { return std::string(g_get_user_data_dir()) + "/applications"; }

// Menus read the desktop entries' cache of MIME types; a missing tool only
// delays the scheme handlers until the desktop rebuilds it.
void updateDesktopDatabase(const std::string& folder) {
  std::string error;
  if (!runTool({"update-desktop-database", folder}, error))
    std::cerr << "velum: the desktop database was not updated: " << error << "\n";
}

}  // namespace

DesktopEntry desktopEntryFor(const InstalledApp& app) {
  DesktopEntry entry;
  entry.name = app.name;
  entry.comment = app.comment;
  entry.icon = app.icon;
  // "%u" is where the launcher puts the opened URL, so it is added only when the app handles a
  // scheme.
  entry.exec = desktopExec({app.velum, "run", app.bundle}, app.urlSchemes.empty() ? "" : "%u");
  for (const auto& scheme : app.urlSchemes) entry.mimeTypes.push_back("x-scheme-handler/" + scheme);
  std::set<std::string> used;
  for (const auto& item : app.quickActions) {
    std::string id = desktopActionId(item.type);
    // Group ids must be unique within the entry: types a.b and a_b give a-b and a-b-2. The command
    // below still passes the unchanged type, so the app can tell them apart.
    for (int n = 2; used.count(id); ++n) id = desktopActionId(item.type) + "-" + std::to_string(n);
    used.insert(id);
    entry.actions.push_back({id, item.title.value_or(item.type),
                             desktopExec({app.velum, "run", app.bundle, "--action", item.type}),
                             quickActionIcon(item, app.bundle)});
  }
  return entry;
}

namespace {

std::string installedEntryPath(const vlm::Bundle& bundle) {
  return applicationsFolder() + "/" + bundle.bundleIdentifier() + ".desktop";
}

// Writes the desktop entry of the main bundle at `bundlePath`; false (and
// `error` says why) when it cannot.
bool writeInstalledEntry(const fs::path& bundlePath, std::string& error) {
  const auto& bundle = vlm::Bundle::mainBundle();
  // Uses readAppConfig, not readAppPackageInfo, so the widget id and version need not meet the
  // packaging rules.
  const auto config = readAppConfig(bundlePath.string(), error);
  if (!config) return false;
  const auto icon = appIconPath(bundlePath.string(), *config);
  InstalledApp app;
  app.velum = runningBinary();
  app.bundle = bundlePath.lexically_normal().string();
  // Normalizing keeps a trailing slash: /apps/notes/ is stored as /apps/notes.
  if (app.bundle.size() > 1 && app.bundle.back() == '/') app.bundle.pop_back();
  app.name = bundle.displayName().value_or(!config->name.empty() ? config->name : bundle.bundleIdentifier());
  app.comment = config->description;
  app.icon = icon ? fs::absolute(*icon).lexically_normal().string() : "application-x-executable";
  app.urlSchemes = urlSchemesOf(bundle);
  app.quickActions = svc::storedShortcutItems(vlm::Sandbox::defaultHomeForBundleIdentifier(bundle.bundleIdentifier()));

  const std::string path = installedEntryPath(bundle);
  std::error_code ec;
  fs::create_directories(applicationsFolder(), ec);
  if (ec || !writeDesktopEntry(path, desktopEntryFor(app))) {
    error = "cannot write " + path;
    return false;
  }
  // A failure here is only printed; the entry is already written, so the install still counts as
  // done.
  updateDesktopDatabase(applicationsFolder());
  return true;
}

}  // namespace

bool refreshInstalledDesktopEntry() {
  const auto& bundle = vlm::Bundle::mainBundle();
  std::error_code ec;
  // An app that was never installed must not gain an entry just by running, so a missing file ends
  // the refresh.
  if (!fs::exists(installedEntryPath(bundle), ec)) return false;
  std::string error;
  if (!writeInstalledEntry(bundle.bundlePath(), error)) {
    vlm::log("velum: " + error);
    return false;
  }
  vlm::log("velum: updated the quick actions of " + installedEntryPath(bundle));
  return true;
}

int runInstallCommand(const InstallOptions& options) {
  std::error_code ec;
  const fs::path bundlePath = fs::absolute(options.bundle, ec);
  if (ec || !fs::is_directory(bundlePath / "www")) return fail("not a bundle (no www/ folder): " + options.bundle);
  // Must come before installedEntryPath, which takes the bundle identifier from the main bundle.
  vlm::Bundle::setMainBundle(bundlePath.string());
  const std::string path = installedEntryPath(vlm::Bundle::mainBundle());

  if (options.uninstall) {
    // remove also returns false when there was no file, and then leaves ec clear; that is what
    // separates the two messages.
    if (!fs::remove(path, ec)) return fail(ec ? "cannot remove " + path + ": " + ec.message() : "not installed: " + path);
    updateDesktopDatabase(applicationsFolder());
    std::cout << path << "\n";
    return 0;
  }
  std::string error;
  if (!writeInstalledEntry(bundlePath, error)) return fail(error);
  std::cout << path << "\n";
  return 0;
}
