#pragma once
// `velum install BUNDLE` / `velum uninstall BUNDLE`: the app's desktop entry
// in the user's applications folder ($XDG_DATA_HOME/applications/<bundle
// id>.desktop): its name, icon and `velum run BUNDLE`, the quick actions the
// app last set (kept in its default data directory) as desktop actions running
// `velum run BUNDLE --action TYPE`, and an x-scheme-handler type for each URL
// scheme of its Info.plist (CFBundleURLTypes), opened with `velum run BUNDLE URL`.
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/DesktopEntry.h"
#include "platform/services/QuickActions.h"

// What the desktop entry says, apart from the files it is made from.
struct InstalledApp {
  std::string velum;   // absolute path of the velum binary
  std::string bundle;  // absolute path of the bundle
  std::string name;
  std::string comment;
  std::string icon;
  std::vector<std::string> urlSchemes;
  std::vector<vlm::services::ShortcutItem> quickActions;
};

DesktopEntry desktopEntryFor(const InstalledApp& app);

// Rewrites the desktop entry of the main bundle if it is installed, with the
// quick actions kept now; true when it did. Any thread.
bool refreshInstalledDesktopEntry();

// The exit status: 0 done (the entry's path on stdout), 1 a bundle or file error.
int runInstallCommand(const InstallOptions& options);
