/*
 * Connects the page to the platform's quick actions and force presses. Calls into the page pass
 * one gate, `initDone`: until the page reports ready they queue in `pendingCalls_`, and
 * `deviceIsReady` opens the gate and drains the queue. Force presses go from the platform handler
 * through `reportForcePress` and `forceTouchEvent` to one kept callback. New quick actions are
 * checked as a whole first, then written in the background. `onReset` closes the gate and forgets
 * the callback; `dispose` takes the platform handler off.
 */
#include "plugins/device/ThreeDeeTouch.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/services/DeviceServices.h"
#include "platform/ui/Application.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMPluginResult.h"
#include "shell/VLMViewController.h"
#include "shell/VLMWebViewEngineProtocol.h"

namespace svc = vlm::services;

namespace {

constexpr const char* kInvalidIconType = "Invalid iconType passed to the 3D Touch plugin. So not adding one.";
constexpr const char* kNoScriptEvaluation =
    "No compatible method found to communicate 3D Touch callback to the webview. Please notify the plugin author.";

double secondsSince1970() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

Json nullableText(const std::optional<std::string>& text) { return text ? Json(*text) : Json("(null)"); }

void answer(VLMPlugin& plugin, const VLMInvokedUrlCommand& command, const VLMPluginResult::Ptr& result) {
  if (auto delegate = plugin.commandDelegate()) delegate->sendPluginResult(result, command.callbackId());
}

}  // namespace

std::string homeIconPressedCall(const svc::ShortcutItem& item) {
  // Values are JSON strings, so quotes or line breaks in them cannot end the call.
  const Json argument{{"type", item.type}, {"title", nullableText(item.title)}, {"subtitle", nullableText(item.subtitle)}};
  // The replace handler turns invalid UTF-8 into the replacement character, where the JSON
  // library's default would throw. The indent of -1 keeps the call on one line.
  return "ThreeDeeTouch.onHomeIconPressed(" + argument.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
}

std::variant<svc::ShortcutItem, std::string> shortcutItemFromQuickAction(const Json& action) {
  if (!action.is_object()) return std::string("a quick action must be an object");
  const auto type = action.find("type");
  if (type == action.end() || !type->is_string() || type->get_ref<const std::string&>().empty())
    return std::string("a quick action needs a type (a non-empty text)");
  svc::ShortcutItem item;
  item.type = type->get<std::string>();
  // A key whose value is not a string counts as missing: a title of 5 gives an item without a
  // title, not a refusal.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = action.find(key);
    return it != action.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
  };
  item.title = text("title");
  item.subtitle = text("subtitle");
  // The mere presence of "iconType" decides the branch. With {"iconType": 7, "iconTemplate":
  // "star"} the type is invalid and logged, the template is never read, and the item is returned
  // without an icon.
  if (action.contains("iconType")) {
    const auto word = text("iconType");
    item.iconType = word ? svc::shortcutIconTypeFromString(*word) : std::nullopt;
    if (!item.iconType) vlm::log(kInvalidIconType);
  } else {
    item.iconTemplate = text("iconTemplate");
  }
  return item;
}

std::optional<Json> forceTouchEvent(const svc::ForcePress& press, double& lastReported, double now) {
  // A device without a force scale cannot say how firm a press is.
  if (!(press.maximumPossibleForce > 0) || !std::isfinite(press.force)) return std::nullopt;
  const double percentage = press.force / press.maximumPossibleForce * 100;
  // With a maximum of 4, a force of 3 is exactly 75 percent and passes; 2.9 gives 72.5 and is
  // dropped.
  if (percentage < ThreeDeeTouch::kFirmPercentage) return std::nullopt;
  // The limit runs on the press's own timestamps. After a report at 10.0, a press at 10.9
  // truncates to 0 and is dropped, while one at 11.0 gives 1 and passes. A press older than the
  // last report is dropped too.
  if (std::trunc(press.timestamp - lastReported) < 1) return std::nullopt;
  // Updated only after every check has passed, so a weak press does not hold back a firm one that
  // follows it.
  lastReported = press.timestamp;
  char timestamp[64];
  std::snprintf(timestamp, sizeof timestamp, "%f", now);
  // The numbers go out as texts, and the cast drops the fraction: 87.9 becomes "87". The event
  // carries `now`, not the press's own timestamp.
  return Json{{"force", std::to_string(static_cast<int>(percentage))},
              {"x", std::to_string(static_cast<int>(press.x))},
              {"y", std::to_string(static_cast<int>(press.y))},
              {"timestamp", timestamp}};
}

const VLMActionTable& ThreeDeeTouch::actions() const {
  static const VLMActionTable table = VLMActionTable::of<ThreeDeeTouch>({
      {"deviceIsReady", &ThreeDeeTouch::deviceIsReady},
      {"isAvailable", &ThreeDeeTouch::isAvailable},
      {"watchForceTouches", &ThreeDeeTouch::watchForceTouches},
      {"configureQuickActions", &ThreeDeeTouch::configureQuickActions},
      {"enableLinkPreview", &ThreeDeeTouch::enableLinkPreview},
      {"disableLinkPreview", &ThreeDeeTouch::disableLinkPreview},
  });
  return table;
}

// Null when there is no controller or the platform offers no services, so callers must check the
// result.
svc::QuickActions* ThreeDeeTouch::quickActions() const {
  auto controller = viewController();
  auto* services = controller ? controller->platform().services() : nullptr;
  return services ? &services->quickActions() : nullptr;
}

void ThreeDeeTouch::deviceIsReady(const VLMInvokedUrlCommand&) {
  // Set before the loop below; otherwise each call would go straight back into the queue.
  initDone = true;
  // The calls move to a local list, so the loop does not walk a member that could change while
  // scripts are being evaluated. The clear() gives the moved-from vector a known state.
  auto calls = std::move(pendingCalls_);
  pendingCalls_.clear();
  for (const auto& js : calls) callJavascriptFunctionWhenAvailable(js);
}

void ThreeDeeTouch::isAvailable(const VLMInvokedUrlCommand& command) {
  auto* actions = quickActions();
  answer(*this, command,
         VLMPluginResult::resultWithStatusMessageAsBool(VLMCommandStatus::OK, actions && actions->forceTouchAvailable()));
}

void ThreeDeeTouch::watchForceTouches(const VLMInvokedUrlCommand& command) {
  // One watcher: a later call moves the events to its own callback.
  const bool watching = forceCallbackId_.has_value();
  forceCallbackId_ = command.callbackId();
  // The handler reads `forceCallbackId_` when a press arrives, so a second call only has to
  // replace the id. After `onReset` the id is empty, and the next call installs the handler again.
  if (!watching) {
    if (auto* actions = quickActions()) {
      std::weak_ptr<ThreeDeeTouch> weak = std::static_pointer_cast<ThreeDeeTouch>(shared_from_this());
      actions->setForcePressHandler([weak](const svc::ForcePress& press) {
        if (auto self = weak.lock()) self->reportForcePress(press);
      });
    }
  }
  // There is no press to report yet, but the callback must stay open for those to come.
  auto result = VLMPluginResult::resultWithStatus(VLMCommandStatus::NoResult);
  result->setKeepCallbackAsBool(true);
  answer(*this, command, result);
}

void ThreeDeeTouch::reportForcePress(const svc::ForcePress& press) {
  // The platform handler stays installed after `onReset`, so presses can still arrive while no
  // page watches.
  if (!forceCallbackId_) return;
  auto event = forceTouchEvent(press, lastReportedPress_, secondsSince1970());
  if (!event) return;
  auto result = VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK, std::move(*event));
  result->setKeepCallbackAsBool(true);
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, forceCallbackId_);
}

void ThreeDeeTouch::configureQuickActions(const VLMInvokedUrlCommand& command) {
  const Json list = command.argumentAtIndex(0);
  if (!list.is_array()) {
    answer(*this, command,
           VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error,
                                                            "configureQuickActions needs an array of quick actions"));
    return;
  }
  std::vector<svc::ShortcutItem> items;
  // All or nothing: the first bad entry refuses the whole list before anything is written. If the
  // second of three entries has no type, the page reads "quick action 1: a quick action needs a
  // type (a non-empty text)", counting from zero.
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto item = shortcutItemFromQuickAction(list[i]);
    if (auto* problem = std::get_if<std::string>(&item)) {
      answer(*this, command,
             VLMPluginResult::resultWithStatusMessageAsString(
                 VLMCommandStatus::Error, "quick action " + std::to_string(i) + ": " + *problem));
      return;
    }
    items.push_back(std::move(std::get<svc::ShortcutItem>(item)));
  }
  auto* actions = quickActions();
  auto delegate = commandDelegate();
  if (!actions || !delegate) return answer(*this, command, VLMPluginResult::resultWithStatus(VLMCommandStatus::OK));
  // Writing the file waits for the disk (fsync): not on the main thread.
  std::weak_ptr<VLMCommandDelegate> weakDelegate = delegate;
  delegate->runInBackground([actions, items = std::move(items), weakDelegate, callbackId = command.callbackId()] {
    actions->setShortcutItems(items);
    // Posted after the write has returned, so observers that read the quick actions find the new
    // ones.
    vlm::dispatchToMain([] { vlm::NotificationCenter::defaultCenter().post(kQuickActionsDidChangeNotification); });
    if (auto answering = weakDelegate.lock())
      answering->sendPluginResult(VLMPluginResult::resultWithStatus(VLMCommandStatus::OK), callbackId);
  });
}

// Only acknowledges the call: no state changes here or in `disableLinkPreview`.
void ThreeDeeTouch::enableLinkPreview(const VLMInvokedUrlCommand& command) {
  answer(*this, command, VLMPluginResult::resultWithStatus(VLMCommandStatus::OK));
}

void ThreeDeeTouch::disableLinkPreview(const VLMInvokedUrlCommand& command) {
  answer(*this, command, VLMPluginResult::resultWithStatus(VLMCommandStatus::OK));
}

void ThreeDeeTouch::callJavascriptFunctionWhenAvailable(const std::string& js) {
  if (!initDone) {
    pendingCalls_.push_back(js);
    return;
  }
  // The engine is looked up at the time of the call. Without one the script is logged as
  // undeliverable and dropped, not queued again.
  auto engine = webViewEngine();
  if (!engine) {
    vlm::log(kNoScriptEvaluation);
    return;
  }
  engine->evaluateJavaScript(js, nullptr);
}

void ThreeDeeTouch::onReset() {
  // `pendingCalls_` is left alone, so calls still waiting go to the next page that reports ready.
  initDone = false;
  forceCallbackId_.reset();
}

void ThreeDeeTouch::dispose() {
  // Taken off while the controller can still be reached through `quickActions`, before the base
  // class disposes.
  if (auto* actions = quickActions()) actions->setForcePressHandler(nullptr);
  forceCallbackId_.reset();
  VLMPlugin::dispose();
}
