#pragma once
// `velum run --watch`: a change under the bundle's www/ reloads the main web
// view's page; a change of config.xml is reported as needing a restart (the
// plugins, the navigation filter and the preferences are read once, at launch).
#include <memory>
#include <string>

class ChangeWatcher;
class VLMAppDelegate;

// Log lines, followed by the changed path.
extern const char* const kReloadedAfterChange;       // "velum: reloaded after change to "
extern const char* const kRestartNeededAfterChange;  // "velum: restart velum to apply the change to "
extern const char* const kWatching;                  // "velum: watching <www> and <config.xml>"

// Watches BUNDLE/www and BUNDLE/config.xml until the result is destroyed.
// `delegate` must outlive it.
std::unique_ptr<ChangeWatcher> startLiveReload(const std::string& bundlePath, const VLMAppDelegate& delegate);
