/*
 * Reads permission states and turns them into the strings, numbers and errors that the page
 * receives. An action usually passes its work to inBackground, which runs it off the calling
 * thread, reads the store through permission, and replies through one of the sendPluginResult
 * helpers. Requests go the other way round: requestPermission puts a dialog in front of the user
 * and the completion replies later. The plugin is held weakly by deferred work, so a plugin that
 * is gone by then sends nothing. One static debug flag governs logging for every plugin built on
 * the base.
 */
#include "plugins/diagnostic/Diagnostic.h"

#include "platform/runtime/Bundle.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/services/DeviceCapabilities.h"
#include "platform/services/DeviceServices.h"
#include "platform/services/PhotoLibrary.h"
#include "platform/ui/Application.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMViewController.h"

namespace svc = vlm::services;
using svc::AuthorizationStatus;

const char* diagnosticPermissionName(DiagnosticKind kind) {
  switch (kind) {
    case DiagnosticKind::Location: return "location";
    case DiagnosticKind::Camera: return "camera";
    case DiagnosticKind::Photos: return "photos";
    case DiagnosticKind::Contacts: return "contacts";
    case DiagnosticKind::Calendar: return "calendar";
    case DiagnosticKind::Reminders: return "reminders";
    case DiagnosticKind::Notifications: return "notifications";
    case DiagnosticKind::Microphone: return "microphone";
    case DiagnosticKind::Motion: return "motion";
  }
  return "";
}

// The last two location grades only mean something for location: AuthorizedAlways gives
// "authorized" there and "unknown" for the camera, for instance. Provisional is "unknown" for
// every kind. The final return covers a value outside the enumeration, so the caller still gets a
// text.
std::string diagnosticStatus(DiagnosticKind kind, AuthorizationStatus status) {
  switch (status) {
    case AuthorizationStatus::NotDetermined: return "not_determined";
    case AuthorizationStatus::Denied: return "denied_always";
    case AuthorizationStatus::Authorized: return "authorized";
    case AuthorizationStatus::AuthorizedWhenInUse:
      return kind == DiagnosticKind::Location ? "authorized_when_in_use" : "unknown";
    case AuthorizationStatus::AuthorizedAlways:
      return kind == DiagnosticKind::Location ? "authorized" : "unknown";
    case AuthorizationStatus::Provisional: return "unknown";
  }
  return "unknown";
}

// With function "log" and message say "hi", the script is console.log("Diagnostic[native]: say
// \"hi\""). The replace handler matters for messages that are not valid UTF-8: the default handler
// would throw from dump, whereas this one substitutes the bad bytes and still logs.
std::string diagnosticConsoleScript(const char* function, const std::string& message) {
  const std::string text = std::string(DiagnosticBase::kLogTag) + ": " + message;
  return std::string("console.") + function + "(" + Json(text).dump(-1, ' ', false, Json::error_handler_t::replace) +
         ")";
}

// ---- the shared helpers ----

void DiagnosticBase::sendPluginResult(const VLMPluginResult::Ptr& result, const VLMInvokedUrlCommand& command) {
  // Every helper below replies through here. When the delegate is gone the result is dropped,
  // since there is nothing left to carry it to the page.
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, command.callbackId());
}

void DiagnosticBase::sendPluginResultBool(bool value, const VLMInvokedUrlCommand& command) {
  sendPluginResult(VLMPluginResult::resultWithStatusMessageAsInt(VLMCommandStatus::OK, value ? 1 : 0), command);
}

void DiagnosticBase::sendPluginResultString(const std::string& value, const VLMInvokedUrlCommand& command) {
  sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, value), command);
}

void DiagnosticBase::sendPluginError(const std::string& message, const VLMInvokedUrlCommand& command) {
  logError(message);
  sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error, message), command);
}

// The page gets the bare text of the exception; the "EXCEPTION: " prefix appears only in the log.
void DiagnosticBase::handlePluginException(const std::exception& exception, const VLMInvokedUrlCommand& command) {
  logError(std::string("EXCEPTION: ") + exception.what());
  sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error, exception.what()),
                   command);
}

void DiagnosticBase::logDebug(const std::string& message) {
  if (!debugEnabled_) return;
  vlm::log(std::string(kLogTag) + ": " + message);
  executeGlobalJavascript(diagnosticConsoleScript("log", message));
}

void DiagnosticBase::logError(const std::string& message) {
  vlm::log(std::string(kLogTag) + " ERROR: " + message);
  if (debugEnabled_) executeGlobalJavascript(diagnosticConsoleScript("error", message));
}

// Runs the script at once on the main thread and otherwise queues it there, so a call from
// background work returns before the script has run. The delegate is held weakly because the
// queued script may come up after it is gone.
void DiagnosticBase::executeGlobalJavascript(const std::string& script) {
  std::weak_ptr<VLMCommandDelegate> weak = commandDelegate();
  auto evaluate = [weak, script] {
    if (auto delegate = weak.lock()) delegate->evalJs(script);
  };
  if (vlm::isMainThread()) {
    evaluate();
  } else {
    vlm::dispatchToMain(std::move(evaluate));
  }
}

void DiagnosticBase::setSetting(const std::string& key, const Json& value) {
  auto& defaults = vlm::UserDefaults::standardUserDefaults();
  defaults.setObject(key, value);
  defaults.synchronize();
}

Json DiagnosticBase::getSetting(const std::string& key) {
  return vlm::UserDefaults::standardUserDefaults().objectForKey(key);
}

// The type is tested before get_ref, which throws when the value is not a string. Other values,
// such as 0, false or an empty array, do not count as null.
bool DiagnosticBase::isNull(const Json& value) {
  return value.is_null() || (value.is_string() && (value.get_ref<const std::string&>().empty() ||
                                                   value.get_ref<const std::string&>() == "<null>"));
}

// Null when the view controller is gone, so callers must test the pointer before using it.
svc::DeviceServices* DiagnosticBase::services() const {
  auto controller = viewController();
  return controller ? controller->platform().services() : nullptr;
}

// Without device services the answer is NotDetermined, which reads as "not asked yet", so a caller
// about to ask must test services() as well. Photos are read from the photo library instead of the
// store, with Restricted folded into Denied because the page has no separate string for it.
AuthorizationStatus DiagnosticBase::permission(DiagnosticKind kind) const {
  auto* device = services();
  if (!device) return AuthorizationStatus::NotDetermined;
  if (kind == DiagnosticKind::Photos) {
    // The library's own answer: the user's answer in the store, and a
    // library the device keeps from the application.
    switch (device->photoLibrary().authorizationStatus()) {
      case svc::PhotoAuthorizationStatus::NotDetermined: return AuthorizationStatus::NotDetermined;
      case svc::PhotoAuthorizationStatus::Authorized: return AuthorizationStatus::Authorized;
      case svc::PhotoAuthorizationStatus::Restricted:
      case svc::PhotoAuthorizationStatus::Denied: return AuthorizationStatus::Denied;
    }
  }
  return device->permissions().status(diagnosticPermissionName(kind));
}

// The job locks the plugin for as long as work runs, so the reference handed to work is valid only
// during that call; work that defers something further needs its own weak pointer. The command is
// copied into the job because the caller's reference may have ended by then. Only exceptions
// derived from std::exception are turned into an error reply.
void DiagnosticBase::inBackground(const VLMInvokedUrlCommand& command, std::function<void(DiagnosticBase&)> work) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  std::weak_ptr<DiagnosticBase> weak = std::static_pointer_cast<DiagnosticBase>(shared_from_this());
  delegate->runInBackground([weak, command, work = std::move(work)] {
    auto self = weak.lock();
    if (!self) return;
    try {
      work(*self);
    } catch (const std::exception& exception) {
      self->handlePluginException(exception, command);
    }
  });
}

std::string DiagnosticBase::appName() { return vlm::Bundle::mainBundle().displayNameOrIdentifier(); }

// Two callbacks go to the store: one that puts the question to the user and one that receives the
// outcome. If the plugin is gone when the question is due, the first answers false, so the request
// still gets an answer. Without device services nothing can be asked and the completion hears
// Denied immediately.
void DiagnosticBase::requestPermission(DiagnosticKind kind, const std::string& question,
                                       std::function<void(AuthorizationStatus)> completion) {
  auto* device = services();
  if (!device) return completion(AuthorizationStatus::Denied);
  std::weak_ptr<DiagnosticBase> weak = std::static_pointer_cast<DiagnosticBase>(shared_from_this());
  device->permissions().request(
      diagnosticPermissionName(kind),
      [weak, question](std::function<void(bool)> answer) {
        auto self = weak.lock();
        if (!self) return answer(false);
        self->askToAllow(question, "", "OK", "Don't Allow", std::move(answer));
      },
      std::move(completion));
}

// The status is read inside the job, so the page gets the state at the time the job runs, not at
// the time of the call.
void DiagnosticBase::answerStatus(DiagnosticKind kind, const std::string& what, const VLMInvokedUrlCommand& command) {
  inBackground(command, [kind, what, command](DiagnosticBase& self) {
    const std::string status = self.statusOf(kind);
    self.logDebug(what + " authorization status is: " + status);
    self.sendPluginResultString(status, command);
  });
}

void DiagnosticBase::answerAuthorized(DiagnosticKind kind, const VLMInvokedUrlCommand& command) {
  inBackground(command, [kind, command](DiagnosticBase& self) {
    self.sendPluginResultBool(self.permission(kind) == AuthorizationStatus::Authorized, command);
  });
}

// logText is captured as a plain pointer and read when the user has answered, so it must be a
// string literal or otherwise outlive the request. A null logText turns the log line off. The
// reply is 1 only for exactly Authorized; any other status gives 0.
void DiagnosticBase::answerRequest(DiagnosticKind kind, const std::string& thing, const char* logText,
                                   const VLMInvokedUrlCommand& command) {
  std::weak_ptr<DiagnosticBase> weak = std::static_pointer_cast<DiagnosticBase>(shared_from_this());
  requestPermission(kind, "\u201c" + appName() + "\u201d Would Like to Access " + thing,
                    [weak, logText, command](AuthorizationStatus status) {
                      auto self = weak.lock();
                      if (!self) return;
                      const bool granted = status == AuthorizationStatus::Authorized;
                      if (logText) self->logDebug(std::string(logText) + ": " + (granted ? "1" : "0"));
                      self->sendPluginResultBool(granted, command);
                    });
}

// ---- the core's own actions ----

const VLMActionTable& Diagnostic::actions() const {
  static const VLMActionTable table = VLMActionTable::of<Diagnostic>({
      {"enableDebug", &Diagnostic::enableDebug},
      {"switchToSettings", &Diagnostic::switchToSettings},
      {"getBackgroundRefreshStatus", &Diagnostic::getBackgroundRefreshStatus},
      {"getArchitecture", &Diagnostic::getArchitecture},
  });
  return table;
}

// The flag is shared, so initializing this plugin switches debug logging off for the other
// diagnostics plugins too.
void Diagnostic::pluginInitialize() { setDebugEnabled(false); }

void Diagnostic::enableDebug(const VLMInvokedUrlCommand& command) {
  // The flag has to be set first, or logDebug would drop the line that confirms it.
  setDebugEnabled(true);
  logDebug("Debug enabled");
  // Answered, so a page that waits for the call goes on.
  sendPluginResult(VLMPluginResult::resultWithStatus(VLMCommandStatus::OK), command);
}

void Diagnostic::switchToSettings(const VLMInvokedUrlCommand& command) {
  const Json area = command.argumentAtIndex(0);
  auto* device = services();
  // An argument that is not a string opens the "privacy" area. Without device services the
  // capability call is skipped and the page gets an error result.
  const bool opened = device && device->capabilities().openSettings(area.is_string() ? area.get<std::string>()
                                                                                      : "privacy");
  sendPluginResult(VLMPluginResult::resultWithStatus(opened ? VLMCommandStatus::OK : VLMCommandStatus::Error), command);
}

void Diagnostic::getBackgroundRefreshStatus(const VLMInvokedUrlCommand& command) {
  // A desktop application keeps running in the background: always available.
  inBackground(command, [command](DiagnosticBase& self) {
    self.logDebug("Background updates are available for the app.");
    self.sendPluginResultString("authorized", command);
  });
}

void Diagnostic::getArchitecture(const VLMInvokedUrlCommand& command) {
  inBackground(command, [command](DiagnosticBase& self) {
    // services() is protected in the base, so this class may call it only through its own type,
    // hence the cast. Without device services an empty machine name is passed on, and the reply is
    // whatever architectureName gives for it.
    auto* device = static_cast<Diagnostic&>(self).services();
    const std::string architecture = svc::architectureName(device ? device->capabilities().machine() : "");
    self.logDebug("Current CPU architecture: " + architecture);
    self.sendPluginResultString(architecture, command);
  });
}
