#pragma once
// The simulated device's live control, both ends: the verbs a running app
// answers, and the `velum sim` command that sends them.
#include <memory>
#include <string>

#include "app/CommandLine.h"

namespace vlm::sim {
class ControlChannel;
class SimPlatform;
}  // namespace vlm::sim
namespace vlm::ui {
class Application;
}
class VLMAppDelegate;

// Listens on the control socket of the sandbox home (vlm::Sandbox::home())
// and answers the verbs of this build. Logs "velum-sim: control socket
// <path>" once it listens, or why it cannot (the app runs on without it).
std::unique_ptr<vlm::sim::ControlChannel> startSimControl(vlm::ui::Application& application,
                                                          vlm::sim::SimPlatform& platform,
                                                          const VLMAppDelegate& delegate);

// The verbs of push notifications and the permission store: push, tap,
// push-token, privacy.
void registerPushVerbs(vlm::sim::ControlChannel& channel, vlm::sim::SimPlatform& platform);
// The camera's verb: the picture the simulated camera returns.
void registerCameraVerbs(vlm::sim::ControlChannel& channel, vlm::sim::SimPlatform& platform);

// The verbs of the device's location: location, location-error.
void registerLocationVerbs(vlm::sim::ControlChannel& channel, vlm::sim::SimPlatform& platform);
// The verb of connectivity: network.
void registerNetworkVerbs(vlm::sim::ControlChannel& channel, vlm::sim::SimPlatform& platform);

// `velum sim ...`: the exit status (0 accepted, 1 no app or refused).
int runSimCommand(const SimOptions& options, const std::string& defaultBundle);
