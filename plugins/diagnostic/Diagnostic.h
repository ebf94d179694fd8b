#pragma once
// Permission diagnostics: the core plugin `Diagnostic` (debug logging, the
// settings panel, background refresh, the processor) and the shared services
// its modules answer through (DiagnosticModules.h). Statuses come from the
// shell's permission store and the device's capabilities.
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "platform/runtime/Json.h"
#include "platform/services/PermissionStore.h"
#include "shell/VLMPlugin.h"
#include "shell/VLMPluginResult.h"

namespace vlm::services {
class DeviceServices;
}

// The kinds of permission the diagnostics report on.
enum class DiagnosticKind { Location, Camera, Photos, Contacts, Calendar, Reminders, Notifications, Microphone, Motion };

// The permission store's name of a kind ("location", "camera", "photos", ...).
const char* diagnosticPermissionName(DiagnosticKind kind);

// The status string of a store status: "not_determined", "denied_always",
// "authorized", for location also "authorized_when_in_use". A status the
// kind has no string for answers "unknown" rather than nothing, so the page
// is never left waiting.
std::string diagnosticStatus(DiagnosticKind kind, vlm::services::AuthorizationStatus status);

// The page's console line of a message: console.log("TAG: MESSAGE") with the
// text as a JSON string, so quotes, backslashes and line breaks stay text.
std::string diagnosticConsoleScript(const char* function, const std::string& message);

// The helpers every diagnostics plugin answers and logs with.
class DiagnosticBase : public VLMPlugin {
 public:
  static constexpr const char* kLogTag = "Diagnostic[native]";

  void sendPluginResult(const VLMPluginResult::Ptr& result, const VLMInvokedUrlCommand& command);
  void sendPluginResultBool(bool value, const VLMInvokedUrlCommand& command);
  void sendPluginResultString(const std::string& value, const VLMInvokedUrlCommand& command);
  void sendPluginError(const std::string& message, const VLMInvokedUrlCommand& command);
  void handlePluginException(const std::exception& exception, const VLMInvokedUrlCommand& command);

  // Only while debug logging is on: the system log and the page's console.
  void logDebug(const std::string& message);
  // Always to the system log; to the page's console while debugging.
  void logError(const std::string& message);
  void executeGlobalJavascript(const std::string& script);

  // The application's persistent user defaults.
  static void setSetting(const std::string& key, const Json& value);
  static Json getSetting(const std::string& key);
  // None, null, "", and "<null>".
  static bool isNull(const Json& value);

  static bool debugEnabled() { return debugEnabled_; }
  static void setDebugEnabled(bool enabled) { debugEnabled_ = enabled; }

 protected:
  vlm::services::DeviceServices* services() const;
  vlm::services::AuthorizationStatus permission(DiagnosticKind kind) const;
  std::string statusOf(DiagnosticKind kind) const { return diagnosticStatus(kind, permission(kind)); }

  // Runs `work` on the background runner, guarded: an exception it throws is
  // answered through handlePluginException.
  void inBackground(const VLMInvokedUrlCommand& command, std::function<void(DiagnosticBase&)> work);
  // Answers from the store when the permission is decided; otherwise asks
  // once with the shell's dialog ("OK" grants) and records the answer. Main thread.
  void requestPermission(DiagnosticKind kind, const std::string& question,
                         std::function<void(vlm::services::AuthorizationStatus)> completion);
  // The application's name as the dialogs show it.
  static std::string appName();

  // The common actions of a kind, on the background runner: its status
  // string (logged as "<what> authorization status is: <status>"), and
  // whether it is authorized.
  void answerStatus(DiagnosticKind kind, const std::string& what, const VLMInvokedUrlCommand& command);
  void answerAuthorized(DiagnosticKind kind, const VLMInvokedUrlCommand& command);
  // Asks when undecided (the title "“APP” Would Like to Access <thing>"),
  // logs "<logText>: 1|0" when `logText` is given, and answers whether it is granted.
  void answerRequest(DiagnosticKind kind, const std::string& thing, const char* logText,
                     const VLMInvokedUrlCommand& command);

 private:
  static inline std::atomic<bool> debugEnabled_{false};
};

class Diagnostic : public VLMNamedPlugin<Diagnostic, DiagnosticBase> {
 public:
  static constexpr const char* kClassName = "Diagnostic";
  const VLMActionTable& actions() const override;
  void pluginInitialize() override;

  void enableDebug(const VLMInvokedUrlCommand& command);
  void switchToSettings(const VLMInvokedUrlCommand& command);
  void getBackgroundRefreshStatus(const VLMInvokedUrlCommand& command);
  void getArchitecture(const VLMInvokedUrlCommand& command);
};
