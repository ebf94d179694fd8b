#pragma once
// One running app per data directory. The running app listens on a socket in
// the data directory's folder "instance" (owner-only, the same protocol and
// verb table as `velum sim`); a later `velum run` of the same data directory
// hands it its quick action (`--action TYPE`), its URL, or only the wish to
// be shown, and ends. Quick actions reach the page through the application
// delegate, as on the phone.
#include <memory>
#include <string>

#include "app/CommandLine.h"

namespace vlm::sim {
class ControlChannel;
class SimQuickActions;
}  // namespace vlm::sim
namespace vlm::ui {
class Application;
}
namespace vlm::linux_backend {
class LinuxPlatform;
}
class AppDelegate;

// True when an app running with `dataDirectory` took the run's requests.
bool handOverToRunningInstance(const std::string& dataDirectory, const RunOptions& options);

// Listens for later runs of the same data directory ("activate",
// "quick-action", "open-url"). Null (and the reason logged) when it cannot.
std::unique_ptr<vlm::sim::ControlChannel> listenForLaterRuns(const std::string& dataDirectory,
                                                             vlm::ui::Application& application,
                                                             vlm::linux_backend::LinuxPlatform& platform,
                                                             AppDelegate& delegate);

// The quick-action verbs of the simulated device: "quick-action" and "force-touch".
void registerQuickActionVerbs(vlm::sim::ControlChannel& channel, vlm::ui::Application& application,
                              AppDelegate& delegate, vlm::sim::SimQuickActions* simulated);

// The run's own quick action and URL, once the app has launched.
void performLaunchRequests(const RunOptions& options, vlm::ui::Application& application, AppDelegate& delegate);
