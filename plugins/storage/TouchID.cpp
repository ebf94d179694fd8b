/*
 * Answers page requests about biometric authentication and runs the prompts. Actions copy their
 * arguments and continue on the background queue through inBackground, then answer through send;
 * both do nothing more once the plugin or its delegate is gone. There are two ways to verify:
 * verifyFingerprint reads a keychain item that demands user presence, while the custom-fallback
 * actions ask the sensor directly through one shared routine. verifyFingerprint switches to that
 * routine when the keychain item cannot be prepared. The last seen enrolment state is kept in the
 * standard user defaults, so changes are noticed across launches.
 */
#include "plugins/storage/TouchID.h"

#include <mutex>

#include "platform/runtime/Base64.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/services/Biometrics.h"
#include "platform/services/DeviceServices.h"
#include "platform/services/Keychain.h"
#include "platform/ui/Application.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMPluginResult.h"
#include "shell/VLMViewController.h"

namespace svc = vlm::services;

namespace {

// Only the item's presence matters; its value is never read.
constexpr const char* kPlaceholder = "Velum presence gate";

// The presence-gate item's service: computed once per process.
const std::string& keychainService() {
  // Background tasks may get here at the same time; call_once lets one of them build the string
  // while the others wait. A bundle identifier of "app" gives "app.TouchIDPlugin". Creating and
  // checking the item must use the same service, or the check would not find it.
  static std::once_flag once;
  static std::string service;
  std::call_once(once, [] { service = vlm::Bundle::mainBundle().bundleIdentifier() + ".TouchIDPlugin"; });
  return service;
}

// One shape for two sources of codes: biometric errors and keychain statuses both reach the page
// as `code` and `localizedDescription`.
Json errorDictionary(int code, const std::string& description) {
  return Json{{"code", code}, {"localizedDescription", description}};
}

VLMPluginResult::Ptr errorResult(const svc::BiometricsError& error) {
  return VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::Error,
                                                              errorDictionary(error.code, error.localizedDescription));
}

VLMPluginResult::Ptr unavailableResult() {
  return errorResult(svc::biometricsError(svc::LAErrorBiometryNotAvailable));
}

}  // namespace

const VLMActionTable& TouchID::actions() const {
  static const VLMActionTable table = VLMActionTable::of<TouchID>({
      {"isAvailable", &TouchID::isAvailable},
      {"didFingerprintDatabaseChange", &TouchID::didFingerprintDatabaseChange},
      {"verifyFingerprint", &TouchID::verifyFingerprint},
      {"verifyFingerprintWithCustomPasswordFallback", &TouchID::verifyFingerprintWithCustomPasswordFallback},
      {"verifyFingerprintWithCustomPasswordFallbackAndEnterPasswordLabel",
       &TouchID::verifyFingerprintWithCustomPasswordFallbackAndEnterPasswordLabel},
  });
  return table;
}

// Borrowed from the platform's services, and null without a view controller or services.
svc::Keychain* TouchID::keychain() const {
  auto controller = viewController();
  auto* services = controller ? controller->platform().services() : nullptr;
  return services ? &services->keychain() : nullptr;
}

svc::Biometrics* TouchID::biometrics() const {
  auto controller = viewController();
  auto* services = controller ? controller->platform().services() : nullptr;
  return services ? &services->biometrics() : nullptr;
}

// The closure holds a weak reference, so queued work does not keep the plugin alive. If the plugin
// has gone by then, `work` is skipped and the command gets no answer. While `work` runs, the
// locked pointer keeps the plugin alive.
void TouchID::inBackground(std::function<void(TouchID&)> work) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  // shared_from_this yields the base type; the static cast is valid because the object is a
  // TouchID.
  std::weak_ptr<TouchID> weak = std::static_pointer_cast<TouchID>(shared_from_this());
  delegate->runInBackground([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void TouchID::send(const std::shared_ptr<VLMPluginResult>& result, const std::optional<std::string>& callbackId) {
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, callbackId);
}

void TouchID::isAvailable(const VLMInvokedUrlCommand& command) {
  inBackground([callbackId = command.callbackId()](TouchID& self) {
    auto* sensor = self.biometrics();
    if (!sensor) return self.send(unavailableResult(), callbackId);
    // canEvaluatePolicy returns an error when biometrics cannot be used now and an empty optional
    // when they can, so a value here means failure.
    if (auto error = sensor->canEvaluatePolicy(svc::LAPolicy::DeviceOwnerAuthenticationWithBiometrics)) {
      return self.send(errorResult(*error), callbackId);
    }
    // Any type other than FaceID is reported as "touch".
    const bool face = sensor->biometryType() == svc::BiometryType::FaceID;
    self.send(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, face ? "face" : "touch"),
              callbackId);
  });
}

// Compares the sensor's current enrolment state with the one stored by the previous call, and
// stores the current one. A change is therefore reported once: with X stored and Y current the
// answer is true, and the next call finds Y stored and answers false.
void TouchID::didFingerprintDatabaseChange(const VLMInvokedUrlCommand& command) {
  inBackground([callbackId = command.callbackId()](TouchID& self) {
    auto* sensor = self.biometrics();
    // A missing sensor is turned into the same kind of error as an unusable one, so a single
    // branch handles both and `sensor` is known to be non-null after it.
    const auto error = sensor ? sensor->canEvaluatePolicy(svc::LAPolicy::DeviceOwnerAuthenticationWithBiometrics)
                              : std::optional(svc::biometricsError(svc::LAErrorBiometryNotAvailable));
    if (error) {
      return self.send(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error,
                                                                        error->localizedDescription),
                       callbackId);
    }
    const auto state = sensor->evaluatedPolicyDomainState();
    // Without a state there is nothing to compare: the answer is "not changed", and the stored
    // state is left alone for a later call.
    if (!state) return self.send(VLMPluginResult::resultWithStatusMessageAsBool(VLMCommandStatus::OK, false), callbackId);
    // The state is raw bytes; as Base64 text it can be kept in the defaults and compared as a
    // string.
    const std::string current = vlm::base64Encode(*state);
    auto& defaults = vlm::UserDefaults::standardUserDefaults();
    const Json stored = defaults.objectForKey(kDomainStateKey);
    // On the first call nothing is stored yet, which counts as unchanged, and the current state
    // becomes the baseline.
    const bool changed = stored.is_string() && stored.get<std::string>() != current;
    // Stored before the answer, so a call the page makes on hearing it sees the new state.
    defaults.setObject(kDomainStateKey, current);
    defaults.synchronize();
    self.send(VLMPluginResult::resultWithStatusMessageAsBool(VLMCommandStatus::OK, changed), callbackId);
  });
}

// Prepares the item that verifyFingerprint checks. It asks first whether the access control can be
// made, and treats a missing keychain as the same kind of failure, so `store` is non-null once the
// error branch is passed. The reason goes to the log; the caller sees only false.
bool TouchID::createKeyChainEntry() {
  auto* store = keychain();
  const auto error = store ? store->userPresenceAccessControlError()
                           : std::optional(svc::keychainStatusDescription(svc::errSecNotAvailable));
  if (error) {
    vlm::log(std::string("Can't store identifier '") + kKeychainAccount + "' in the KeyChain: " + *error + ".");
    return false;
  }
  // An item that exists already is just as good.
  store->addUserPresenceItem(keychainService(), kKeychainAccount, kPlaceholder);
  return true;
}

// Verifies through the keychain item, where the device passcode counts as well as the fingerprint.
// The prompt shows `message`, which defaults to an empty string.
void TouchID::verifyFingerprint(const VLMInvokedUrlCommand& command) {
  const Json message = command.argumentAtIndex(0, "", VLMArgumentClass::String);
  inBackground([callbackId = command.callbackId(), message = message.get<std::string>()](TouchID& self) {
    if (!self.createKeyChainEntry()) {
      vlm::log("Keychain trouble. Falling back to verifyFingerprintWithCustomPasswordFallback.");
      // Already on the background queue, so the shared routine is called directly. It takes over
      // the callback id and answers the command itself; returning right after keeps a second
      // answer from being sent.
      self.verifyFingerprintWithCustomPasswordFallbackWithMessage(callbackId, message, std::nullopt);
      return;
    }
    // Blocks this background thread until the user answered the prompt.
    const int status = self.keychain()->verifyUserPresence(keychainService(), kKeychainAccount, message);
    if (status == svc::errSecSuccess) {
      vlm::log("Fingerprint or device passcode validated.");
      return self.send(VLMPluginResult::resultWithStatus(VLMCommandStatus::OK), callbackId);
    }
    vlm::log("Fingerprint or device passcode could not be validated. Status " + std::to_string(status) + ".");
    // `code` is a keychain status here, whereas the fallback route above reports biometric error
    // codes, so the page can see either set from this action.
    self.send(VLMPluginResult::resultWithStatusMessageAsDictionary(
                  VLMCommandStatus::Error, errorDictionary(status, svc::osStatusErrorDescription(status))),
              callbackId);
  });
}

// Uses the sensor alone and passes no title for the fallback button.
void TouchID::verifyFingerprintWithCustomPasswordFallback(const VLMInvokedUrlCommand& command) {
  const std::string message = command.argumentAtIndex(0, "", VLMArgumentClass::String).get<std::string>();
  inBackground([callbackId = command.callbackId(), message](TouchID& self) {
    self.verifyFingerprintWithCustomPasswordFallbackWithMessage(callbackId, message, std::nullopt);
  });
}

void TouchID::verifyFingerprintWithCustomPasswordFallbackAndEnterPasswordLabel(const VLMInvokedUrlCommand& command) {
  const std::string message = command.argumentAtIndex(0, "", VLMArgumentClass::String).get<std::string>();
  const Json title = command.argumentAtIndex(1, nullptr, VLMArgumentClass::String);
  // Unset means the page gave no label; an empty string is a label of its own and is passed on as
  // such.
  std::optional<std::string> fallbackTitle;
  if (title.is_string()) fallbackTitle = title.get<std::string>();
  inBackground([callbackId = command.callbackId(), message, fallbackTitle](TouchID& self) {
    self.verifyFingerprintWithCustomPasswordFallbackWithMessage(callbackId, message, fallbackTitle);
  });
}

// Starts the sensor's prompt and returns; the answer is sent from the callback. It can end in one
// of two ways, never both: an immediate error when biometrics cannot be used, or the outcome of
// the prompt.
void TouchID::verifyFingerprintWithCustomPasswordFallbackWithMessage(const std::optional<std::string>& callbackId,
                                                                     const std::string& message,
                                                                     const std::optional<std::string>& fallbackTitle) {
  auto* sensor = biometrics();
  const auto error = sensor ? sensor->canEvaluatePolicy(svc::LAPolicy::DeviceOwnerAuthenticationWithBiometrics)
                            : std::optional(svc::biometricsError(svc::LAErrorBiometryNotAvailable));
  if (error) {
    // This error is a plain string, while a failed prompt below is answered with a dictionary
    // holding the code. Page code has to cope with both shapes.
    return send(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error, error->localizedDescription),
                callbackId);
  }
  // The prompt may outlast the plugin. The callback holds a weak reference, so a late outcome is
  // dropped instead of reaching a destroyed object.
  std::weak_ptr<TouchID> weak = std::static_pointer_cast<TouchID>(shared_from_this());
  sensor->evaluatePolicy(svc::LAPolicy::DeviceOwnerAuthenticationWithBiometrics, message, fallbackTitle,
                         [weak, callbackId](std::optional<svc::BiometricsError> failure) {
                           auto self = weak.lock();
                           if (!self) return;
                           // A press of the fallback button arrives as LAErrorUserFallback.
                           self->send(failure ? errorResult(*failure) : VLMPluginResult::resultWithStatus(VLMCommandStatus::OK),
                                      callbackId);
                         });
}
