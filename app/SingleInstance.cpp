/*
 * Lets a later run of an app pass its quick action or URL to the run that already uses the same
 * data directory, over a control channel of its own. handOverToRunningInstance is the sending end
 * and listenForLaterRuns the receiving one; performLaunchRequests carries out the same wishes
 * directly in this process. The handlers keep pointers to application, platform and delegate, so
 * these must outlive the channel.
 */
#include "app/SingleInstance.h"

#include "app/AppDelegate.h"
#include "plugins/device/ThreeDeeTouch.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/runtime/Log.h"
#include "platform/services/DeviceServices.h"
#include "platform/sim/SimControl.h"
#include "platform/sim/SimQuickActions.h"
#include "platform/ui/Application.h"

namespace svc = vlm::services;
using vlm::sim::ControlAnswer;

namespace {

// Both ends use this name to find the socket, so they have to agree on it.
constexpr const char* kInstanceFolder = "instance";

// The item the app set for the type; a type it never set still reaches the
// page, without title and subtitle.
svc::ShortcutItem shortcutItemOfType(vlm::ui::Application& application, const std::string& type) {
  // A platform may have no services; then the item carries the type alone.
  auto* services = application.platform().services();
  if (services)
    if (auto item = services->quickActions().shortcutItemOfType(type)) return *item;
  return svc::ShortcutItem{type, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

ControlAnswer openURL(vlm::ui::Application& application, const std::string& text) {
  const auto url = vlm::URL::parse(text);
  if (!url) return ControlAnswer::refused("not an absolute URL: " + text);
  return application.openURL(url) ? ControlAnswer::accepted() : ControlAnswer::refused("the app did not open " + text);
}

}  // namespace

bool handOverToRunningInstance(const std::string& dataDirectory, const RunOptions& options) {
  std::vector<Json> requests;
  if (options.action) requests.push_back(Json{{"verb", "quick-action"}, {"type", *options.action}});
  if (options.url) requests.push_back(Json{{"verb", "open-url"}, {"url", *options.url}});
  // Only a run that asks for nothing sends "activate"; the handlers of the other two verbs bring
  // the window forward themselves.
  if (requests.empty()) requests.push_back(Json{{"verb", "activate"}});
  const std::string socket = vlm::sim::controlSocketPath(dataDirectory, kInstanceFolder);
  bool handedOver = false;
  for (const auto& request : requests) {
    const auto reply = vlm::sim::sendControlRequestToSocket(socket, request.dump(), std::chrono::seconds(10));
    // If the first request reaches nobody the result is false. If the first arrives and the second
    // does not, it is true, because the running app has already acted on part of the launch.
    if (!reply.reached) return handedOver;
    // Set before the answer is looked at: a refusal is logged but still counts as handed over.
    handedOver = true;
    if (!reply.answer.value("ok", false))
      vlm::log("velum: the running app refused " + request["verb"].get<std::string>() + ": " +
               reply.answer.value("error", reply.error));
  }
  vlm::log("velum: handed over to the app already running with " + dataDirectory);
  return true;
}

std::unique_ptr<vlm::sim::ControlChannel> listenForLaterRuns(const std::string& dataDirectory,
                                                             vlm::ui::Application& application,
                                                             vlm::linux_backend::LinuxPlatform& platform,
                                                             AppDelegate& delegate) {
  std::string error;
  auto channel = vlm::sim::ControlChannel::listen(dataDirectory, error, kInstanceFolder);
  if (!channel) {
    vlm::log("velum: later runs cannot reach this one: " + error);
    return nullptr;
  }
  auto* app = &application;
  auto* desktop = &platform;
  channel->setHandler("activate", [desktop](const Json&) {
    desktop->presentMainWindow();
    return ControlAnswer::accepted();
  });
  channel->setHandler("open-url", [app, desktop](const Json& request) {
    // Done before the URL is parsed, so the window comes forward even when the URL is then
    // refused.
    desktop->presentMainWindow();
    return openURL(*app, request["url"].get_ref<const std::string&>());
  });
  // Null stands for no simulated quick actions, so this channel gets "quick-action" but not
  // "force-touch".
  registerQuickActionVerbs(*channel, application, delegate, nullptr);
  return channel;
}

void registerQuickActionVerbs(vlm::sim::ControlChannel& channel, vlm::ui::Application& application,
                              AppDelegate& delegate, vlm::sim::SimQuickActions* simulated) {
  auto* app = &application;
  auto* appDelegate = &delegate;
  channel.setHandler("quick-action", [app, appDelegate](const Json& request) {
    // On any other platform the cast gives null and the action runs without raising a window.
    if (auto* desktop = dynamic_cast<vlm::linux_backend::LinuxPlatform*>(&app->platform())) desktop->presentMainWindow();
    const auto item = shortcutItemOfType(*app, request["type"].get_ref<const std::string&>());
    if (!appDelegate->callJavascriptFunctionWhenAvailable(homeIconPressedCall(item)))
      return ControlAnswer::refused("the app has no \"ThreeDeeTouch\" service in its config.xml");
    return ControlAnswer::accepted();
  });
  if (!simulated) return;
  channel.setHandler("force-touch", [simulated](const Json& request) {
    const double pressure = request["pressure"].get<double>();
    // Both ends are allowed: 0 and 1 pass, 1.5 is refused before the page hears of it.
    if (pressure < 0 || pressure > 1) return ControlAnswer::refused("PRESSURE is between 0 and 1");
    if (!simulated->press(request["x"].get<double>(), request["y"].get<double>(), pressure))
      return ControlAnswer::refused("the page watches no force touches (ThreeDeeTouch.watchForceTouches)");
    return ControlAnswer::accepted();
  });
}

void performLaunchRequests(const RunOptions& options, vlm::ui::Application& application, AppDelegate& delegate) {
  // The action comes before the URL, the same order in which handOverToRunningInstance sends them.
  if (options.action) delegate.performActionForShortcutItem(shortcutItemOfType(application, *options.action));
  if (options.url) {
    const auto answer = openURL(application, *options.url);
    // Nobody is waiting for an answer at launch, so a refused URL is only logged and the app runs
    // on.
    if (!answer.ok) vlm::log("velum: " + answer.text);
  }
}
