/*
 * Holds the handlers a running app answers control requests with, and the command that sends it
 * one request. startSimControl opens the channel in the sandbox home, sets the general verbs and
 * lets the register functions add those that need the simulated device services. A handler answers
 * accepted, perhaps with a text, or refused with a reason. runSimCommand finds the data directory,
 * sends the verb there and turns the answer into output and an exit status. The handlers keep
 * plain pointers and references to application, platform, services and delegate, so these must
 * outlive the channel.
 */
#include "app/SimCommand.h"

#include <filesystem>
#include <iostream>

#include "platform/runtime/Bundle.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/Sandbox.h"
#include "platform/sim/SimControl.h"
#include "platform/sim/SimPlatform.h"
#include "platform/services/PermissionStore.h"
#include "platform/ui/Application.h"
#include "platform/ui/StatusBar.h"
#include "shell/VLMAppDelegate.h"
#include "shell/VLMViewController.h"
#include "shell/VLMWebViewEngineProtocol.h"

namespace fs = std::filesystem;
using vlm::sim::ControlAnswer;

std::unique_ptr<vlm::sim::ControlChannel> startSimControl(vlm::ui::Application& application,
                                                          vlm::sim::SimPlatform& platform,
                                                          const VLMAppDelegate& delegate) {
  std::string error;
  auto channel = vlm::sim::ControlChannel::listen(vlm::Sandbox::home(), error);
  if (!channel) {
    vlm::log("velum-sim: no control socket: " + error);
    return nullptr;
  }
  // A pointer the handlers can copy: they run after this function has returned, when its own
  // locals are gone.
  auto* app = &application;
  channel->setHandler("background", [app](const Json&) {
    // An app goes inactive before it enters the background, and "foreground" takes the same two
    // steps back in reverse. The answer names the state actually reached.
    app->resignActive();
    app->enterBackground();
    return ControlAnswer::accepted(vlm::ui::applicationStateName(app->applicationState()));
  });
  channel->setHandler("foreground", [app](const Json&) {
    app->enterForeground();
    app->becomeActive();
    return ControlAnswer::accepted(vlm::ui::applicationStateName(app->applicationState()));
  });
  channel->setHandler("open-url", [app](const Json& request) {
    // A reference into the request, valid while the handler runs. The field has to be a string,
    // since get_ref throws for another type.
    const std::string& text = request["url"].get_ref<const std::string&>();
    const auto url = vlm::URL::parse(text);
    if (!url) return ControlAnswer::refused("not an absolute URL: " + text);
    return app->openURL(url) ? ControlAnswer::accepted() : ControlAnswer::refused("the app did not open " + text);
  });
  channel->setHandler("memory-warning", [app](const Json&) {
    app->receiveMemoryWarning();
    return ControlAnswer::accepted();
  });
  channel->setHandler("dialog", [sim = &platform](const Json& request) {
    // Accepted means the answer is queued; it does not say that a dialog is open.
    sim->queueDialogAnswer(request["button"].get<std::string>(), request.value("text", ""));
    return ControlAnswer::accepted();
  });
  // In-app browser and browser sheet: the user's taps on the toolbar.
  channel->setHandler("browser", [sim = &platform](const Json& request) {
    static const std::pair<const char*, vlm::ui::ToolbarItem::Kind> kActions[] = {
        {"close", vlm::ui::ToolbarItem::Kind::Close},
        {"back", vlm::ui::ToolbarItem::Kind::Back},
        {"forward", vlm::ui::ToolbarItem::Kind::Forward},
    };
    const std::string& action = request["action"].get_ref<const std::string&>();
    // A name in the table returns from inside the loop, with or without a successful tap; only a
    // name that matches no entry reaches the refusal below.
    for (const auto& [name, kind] : kActions)
      if (action == name)
        return sim->tapBrowserToolbarItem(kind)
                   ? ControlAnswer::accepted()
                   : ControlAnswer::refused("no browser window with an enabled " + action + " button is open");
    return ControlAnswer::refused("unknown browser action: " + action + " (close, back or forward)");
  });
  // Status bar and window pictures.
  channel->setHandler("status-bar-tap", [sim = &platform](const Json&) {
    auto& bar = sim->statusBar();
    if (bar.hidden()) return ControlAnswer::refused("the status bar is hidden");
    bar.tap();
    return ControlAnswer::accepted();
  });
  channel->setHandler("screenshot", [sim = &platform](const Json& request) {
    const std::string& file = request["file"].get_ref<const std::string&>();
    // A relative path would be resolved against the working directory of the app, not of whoever
    // sent the request.
    if (!fs::path(file).is_absolute()) return ControlAnswer::refused("screenshot needs an absolute path, not " + file);
    // An open capture view covers the screen, as on the phone.
    if (auto* services = dynamic_cast<vlm::sim::SimDeviceServices*>(sim->services());
        services && services->simCamera().isMovieWindowOpen()) {
      // Returns either way: while the capture view is not drawn yet the request is refused, rather
      // than answered with a picture of the window behind it.
      return services->simCamera().snapshotToPNG(file) ? ControlAnswer::accepted(file)
                                                        : ControlAnswer::refused("the capture view is not drawn yet");
    }
    // Only Failed is refused; every other snapshot result counts as accepted.
    if (sim->snapshotWindowToPNG(file) == vlm::ui::Platform::Snapshot::Failed)
      return ControlAnswer::refused("the window could not be written to " + file);
    return ControlAnswer::accepted(file);
  });
  // The delegate is held by reference and its controller looked up at each request, so a
  // controller set or replaced later is seen.
  channel->setHandler("state", [app, &delegate](const Json&) {
    Json state{{"applicationState", vlm::ui::applicationStateName(app->applicationState())},
               {"url", nullptr},
               {"plugins", Json::array()}};
    // Without a controller, an engine or a loaded URL the answer is still accepted, with "url"
    // null; without a controller "plugins" is empty.
    if (const auto& controller = delegate.viewController) {
      if (auto engine = controller->webViewEngine())
        if (auto url = engine->URL()) state["url"] = url->absoluteString();
      // An entry can have a class name but no plugin object; such entries are left out of the
      // list.
      for (const auto& [className, plugin] : controller->pluginObjects().entries())
        if (plugin) state["plugins"].push_back(className);
    }
    // The state travels as JSON text inside the answer's text, so whoever reads it has to parse it
    // separately.
    return ControlAnswer::accepted(state.dump());
  });
  // Each of these four returns without setting a handler when the platform's services are not the
  // simulated ones.
  registerPushVerbs(*channel, platform);
  registerLocationVerbs(*channel, platform);
  registerNetworkVerbs(*channel, platform);
  registerCameraVerbs(*channel, platform);
  vlm::log("velum-sim: control socket " + channel->path());
  return channel;
}

// ---- push notifications and the permission store ----

namespace {

std::variant<Json, std::string> payloadOf(const Json& request) {
  // The payload is JSON text inside a string field, so it is parsed here on its own. The last
  // argument turns exceptions off: bad text gives a discarded value instead. A text such as "[1]"
  // parses, but is refused below for not being an object.
  Json payload = Json::parse(request["payload"].get_ref<const std::string&>(), nullptr, false);
  if (payload.is_discarded()) return std::string("the payload is not JSON");
  if (!payload.is_object()) return std::string("the payload is not a JSON object");
  return payload;
}

}  // namespace

void registerPushVerbs(vlm::sim::ControlChannel& channel, vlm::sim::SimPlatform& platform) {
  auto* services = dynamic_cast<vlm::sim::SimDeviceServices*>(platform.services());
  if (!services) return;
  auto& push = services->simPushNotifications();
  channel.setHandler("push", [&push](const Json& request) {
    auto payload = payloadOf(request);
    if (auto* problem = std::get_if<std::string>(&payload)) return ControlAnswer::refused(*problem);
    // The result is empty on success and holds the reason otherwise; tap, location and
    // location-error use the same convention.
    const auto refusal = push.receivePush(std::get<Json>(payload));
    return refusal ? ControlAnswer::refused(*refusal) : ControlAnswer::accepted();
  });
  channel.setHandler("tap", [&push](const Json& request) {
    auto payload = payloadOf(request);
    if (auto* problem = std::get_if<std::string>(&payload)) return ControlAnswer::refused(*problem);
    // Stays nullopt when the field is absent or not a string, which keeps "no action" distinct
    // from an action with an empty name.
    std::optional<std::string> action;
    if (auto it = request.find("action"); it != request.end() && it->is_string()) action = it->get<std::string>();
    const auto refusal = push.tap(std::get<Json>(payload), action);
    return refusal ? ControlAnswer::refused(*refusal) : ControlAnswer::accepted();
  });
  channel.setHandler("push-token", [&push](const Json&) {
    push.refreshTokens();
    return ControlAnswer::accepted();
  });
  channel.setHandler("privacy", [services](const Json& request) {
    namespace svc = vlm::services;
    const std::string& change = request["change"].get_ref<const std::string&>();
    const std::string& name = request["name"].get_ref<const std::string&>();
    // Set only by one of the three known words, so an empty value afterwards means the word was
    // wrong. This is tested before the permission name: if both are wrong, the message is about
    // the word.
    std::optional<svc::AuthorizationStatus> status;
    if (change == "grant") status = svc::AuthorizationStatus::Authorized;
    if (change == "deny") status = svc::AuthorizationStatus::Denied;
    if (change == "reset") status = svc::AuthorizationStatus::NotDetermined;
    if (!status) return ControlAnswer::refused("privacy takes grant, deny or reset, not '" + change + "'");
    if (!svc::PermissionStore::isKnownPermission(name)) {
      std::string known;
      // The separator is left out while the list is still empty, giving "a, b, c".
      for (const auto& permission : svc::PermissionStore::knownPermissions())
        known += (known.empty() ? "" : ", ") + permission;
      return ControlAnswer::refused("unknown permission '" + name + "' (known: " + known + ")");
    }
    if (!services->permissions().setStatus(name, *status))
      return ControlAnswer::refused("the permission store could not be written");
    return ControlAnswer::accepted(svc::authorizationStatusName(*status));
  });
}

// ---- location ----

void registerLocationVerbs(vlm::sim::ControlChannel& channel, vlm::sim::SimPlatform& platform) {
  // The cast gives null both for a platform without services and for services of another kind.
  auto* services = dynamic_cast<vlm::sim::SimDeviceServices*>(platform.services());
  if (!services) return;
  auto& location = services->simLocation();
  channel.setHandler("location", [&location](const Json& request) {
    // Gives nullopt for a field that is absent or not a number.
    auto number = [&](const char* key) -> std::optional<double> {
      auto it = request.find(key);
      return it != request.end() && it->is_number() ? std::optional<double>(it->get<double>()) : std::nullopt;
    };
    // Latitude and longitude are dereferenced, so the request must hold both as numbers. The other
    // four may be missing and are passed on as nullopt.
    const auto fix = vlm::sim::SimLocationProvider::fixNow(*number("latitude"), *number("longitude"),
                                                           number("accuracy"), number("altitude"), number("heading"),
                                                           number("speed"));
    const auto refusal = location.setFix(fix);
    return refusal ? ControlAnswer::refused(*refusal) : ControlAnswer::accepted();
  });
  channel.setHandler("location-error", [&location](const Json& request) {
    const auto refusal = location.setErrorMode(request["kind"].get<std::string>());
    return refusal ? ControlAnswer::refused(*refusal) : ControlAnswer::accepted();
  });
}

// ---- connectivity ----

void registerNetworkVerbs(vlm::sim::ControlChannel& channel, vlm::sim::SimPlatform& platform) {
  auto* services = dynamic_cast<vlm::sim::SimDeviceServices*>(platform.services());
  if (!services) return;
  channel.setHandler("network", [services](const Json& request) {
    const std::string& type = request["type"].get_ref<const std::string&>();
    // Empty for a word the monitor does not know; the refusal then lists the words it takes.
    const auto path = vlm::sim::SimNetworkMonitor::pathForWord(type);
    if (!path)
      return ControlAnswer::refused("unknown network '" + type + "' (" + vlm::sim::SimNetworkMonitor::kWords + ")");
    services->simNetwork().setPath(*path);
    return ControlAnswer::accepted();
  });
}

// ---- camera ----

void registerCameraVerbs(vlm::sim::ControlChannel& channel, vlm::sim::SimPlatform& platform) {
  auto* services = dynamic_cast<vlm::sim::SimDeviceServices*>(platform.services());
  if (!services) return;
  channel.setHandler("camera", [services](const Json& request) {
    const std::string& picture = request["picture"].get_ref<const std::string&>();
    // Checks only the form: kCancel, or a text that starts with "/". Whether the file exists is
    // not looked at here.
    if (picture != vlm::sim::SimCamera::kCancel && (picture.empty() || picture.front() != '/'))
      return ControlAnswer::refused("no such picture file: " + picture);
    services->simCamera().setPicture(picture);
    return ControlAnswer::accepted();
  });
  channel.setHandler("shutter", [services](const Json&) {
    // Tested separately so that a closed view and a view without a picture get different refusals;
    // capture-cancel has one reason to refuse and needs only the result of pressCancel.
    if (!services->simCamera().isMovieWindowOpen()) return ControlAnswer::refused("no capture view is open");
    return services->simCamera().pressShutter() ? ControlAnswer::accepted()
                                                : ControlAnswer::refused("the capture view shows no picture yet");
  });
  channel.setHandler("capture-cancel", [services](const Json&) {
    return services->simCamera().pressCancel() ? ControlAnswer::accepted()
                                               : ControlAnswer::refused("no capture view is open");
  });
}

int runSimCommand(const SimOptions& options, const std::string& defaultBundle) {
  std::string dataDirectory;
  // A given data directory names the app by itself, so no bundle is needed. Otherwise the bundle
  // must be there, because the directory follows from its identifier.
  if (options.dataDir) {
    dataDirectory = fs::absolute(*options.dataDir).string();
  } else {
    const std::string bundleArg = options.bundle.empty() ? defaultBundle : options.bundle;
    std::error_code ec;
    const fs::path bundlePath = fs::absolute(bundleArg, ec);
    if (ec || !fs::is_directory(bundlePath)) {
      std::cerr << "velum sim: bundle not found: " << bundleArg << "\n";
      return 1;
    }
    // Has to come first: the next line reads the identifier from the main bundle set here.
    vlm::Bundle::setMainBundle(bundlePath.string());
    dataDirectory = vlm::Sandbox::defaultHomeForBundleIdentifier(vlm::Bundle::mainBundle().bundleIdentifier());
  }

  // Wrong words give status 2, unlike the 1 of the other failures. They are checked after the
  // bundle, so a missing bundle is reported first.
  auto request = vlm::sim::controlRequestFromWords(options.verb, options.args);
  if (auto* problem = std::get_if<std::string>(&request)) {
    std::cerr << "velum sim: " << *problem << "\n";
    return 2;
  }
  const auto reply = vlm::sim::sendControlRequest(dataDirectory, std::get<Json>(request));
  if (!reply.reached) {
    std::cerr << "velum sim: no app is running with data directory " << dataDirectory << "\n";
    return 1;
  }
  // The socket was reached but no usable answer came back; the reason is then in reply.error, not
  // in the answer.
  if (!reply.answer.is_object()) {
    std::cerr << "velum sim: " << reply.error << "\n";
    return 1;
  }
  // An answer without "ok" counts as refused.
  if (!reply.answer.value("ok", false)) {
    std::cerr << "velum sim: " << reply.answer.value("error", std::string("refused")) << "\n";
    return 1;
  }
  const std::string text = reply.answer.value("text", std::string());
  // A verb that answers without text prints nothing, not even an empty line.
  if (!text.empty()) std::cout << text << "\n";
  return 0;
}
