/*
 * Serves one-shot position requests and watches from a single stream of device updates.
 * getLocation() and addWatch() record the callback in VLMLocationData and call startLocation(),
 * which checks services and permission before it opens the stream. Fixes come back through
 * didUpdateLocation() and failures through didFail(); both answer the recorded callbacks, dropping
 * the one-shots and keeping the watches. locationStarted_ and highAccuracyEnabled_ describe the
 * running stream, and a request in the same mode joins it instead of restarting it. A callback
 * must be recorded before startLocation() is called, because a refusal there is reported only to
 * recorded callbacks.
 */
#include "plugins/location/VLMLocation.h"

#include <cmath>

#include "platform/runtime/Bundle.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/StringTruth.h"
#include "platform/services/DeviceServices.h"
#include "platform/services/PermissionStore.h"
#include "platform/ui/Application.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMPluginResult.h"
#include "shell/VLMViewController.h"

namespace svc = vlm::services;

namespace {

// Distance filters of the two accuracy modes, in metres.
constexpr unsigned kHighAccuracyDistanceFilter = 5;
constexpr unsigned kLowAccuracyDistanceFilter = 10;
// Time limits longer than this (about 24.8 days, and the page's default of
// 2^32 - 1 ms) mean none.
constexpr double kLongestTimeLimitMs = 2147483647.0;

// The actions send this text when they find the services off before starting; kServicesNotEnabled
// is what startLocation() sends for its own check.
constexpr const char* kServicesDisabled = "Location services are disabled.";
constexpr const char* kServicesNotEnabled = "Location services are not enabled.";
constexpr const char* kTimedOut = "Position acquisition timed out.";
constexpr const char* kBadTimeLimit = "The time limit must be a number of milliseconds, 0 or more.";
constexpr const char* kNoWatchId = "A watch needs an id.";
constexpr const char* kAccessWithdrawn = "Access to the location was withdrawn.";
// Which of these two Info.plist keys exists decides what kind of access is asked for, and its text
// becomes the description in the question.
constexpr const char* kWhenInUseKey = "NSLocationWhenInUseUsageDescription";
constexpr const char* kAlwaysKey = "NSLocationAlwaysUsageDescription";

// A missing key or a value that is not text gives an empty description.
std::string infoText(const char* key) {
  const Json value = vlm::Bundle::mainBundle().objectForInfoDictionaryKey(key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Only presence counts here: a key with a non-text value passes this test, though infoText() then
// yields an empty string for it.
bool hasInfoKey(const char* key) { return !vlm::Bundle::mainBundle().objectForInfoDictionaryKey(key).is_null(); }

}  // namespace

const VLMActionTable& VLMLocation::actions() const {
  static const VLMActionTable table = VLMActionTable::of<VLMLocation>({
      {"getLocation", &VLMLocation::getLocation},
      {"addWatch", &VLMLocation::addWatch},
      {"clearWatch", &VLMLocation::clearWatch},
      {"stopLocation", &VLMLocation::stopLocation},
  });
  return table;
}

// Null while there is no controller or the platform has no device services, so callers have to
// test it or have passed isLocationServicesEnabled() first.
svc::LocationProvider* VLMLocation::provider() const {
  auto controller = viewController();
  auto* services = controller ? controller->platform().services() : nullptr;
  return services ? &services->location() : nullptr;
}

// Creates the record on first use. Methods that must not create one, such as clearWatch() and
// timeOut(), test locationData directly instead.
VLMLocationData& VLMLocation::data() {
  if (!locationData) locationData = std::make_unique<VLMLocationData>();
  return *locationData;
}

bool VLMLocation::isLocationServicesEnabled() {
  auto* location = provider();
  return location && location->locationServicesEnabled();
}

// Only an explicit denial counts as not authorized. A user who has not been asked yet gives true,
// while missing device services give false.
bool VLMLocation::isAuthorized() {
  auto controller = viewController();
  auto* services = controller ? controller->platform().services() : nullptr;
  return services && services->permissions().status(kPermission) != svc::AuthorizationStatus::Denied;
}

// ---- actions ----

void VLMLocation::getLocation(const VLMInvokedUrlCommand& command) {
  // A command without a callback id becomes an empty string, which the answer methods treat as
  // nobody to answer.
  const std::string callbackId = command.callbackId().value_or("");
  const bool enableHighAccuracy = vlm::platformBoolValue(command.argumentAtIndex(0));
  const Json limit = command.argumentAtIndex(1);
  std::optional<double> timeLimitMs;
  if (!limit.is_null()) {
    // Writing the test as a negated >= also rejects NaN, for which every comparison is false. A
    // limit of 0 is accepted, -1 or a string is not.
    if (!limit.is_number() || !(limit.get<double>() >= 0))
      return answerError(callbackId, kPositionUnavailable, kBadTimeLimit, false);
    // A longer limit leaves timeLimitMs empty, so the request waits without a timer: 5000 sets
    // one, 4294967295 does not.
    if (limit.get<double>() <= kLongestTimeLimitMs) timeLimitMs = limit.get<double>();
  }
  if (!isLocationServicesEnabled()) return answerError(callbackId, kPermissionDenied, kServicesDisabled, false);

  auto& record = data();
  // Both parts matter: a stream in the other accuracy mode does not serve this request and is
  // replaced further down.
  const bool runningInMode = locationStarted_ && highAccuracyEnabled_ == enableHighAccuracy;
  if (runningInMode && record.locationInfo) return returnLocationInfo(callbackId, false);

  // Without a fix yet the request waits for the first one (or its time limit),
  // also when updates already run in its mode.
  if (!callbackId.empty()) {
    // The callback id is what timeOut() later searches for, so it is stored with the timer in the
    // same entry.
    VLMLocationData::Waiting waiting{callbackId, {}};
    if (timeLimitMs) {
      std::weak_ptr<VLMLocation> weak = std::static_pointer_cast<VLMLocation>(shared_from_this());
      // Rounding up keeps a fractional limit from being cut short: 0.4 ms becomes 1 ms rather than
      // 0. The timer holds only a weak reference, so a pending request does not keep the plugin
      // alive.
      waiting.timeout = vlm::OneShotTimer(std::chrono::milliseconds(static_cast<long long>(std::ceil(*timeLimitMs))),
                                          [weak, callbackId] {
                                            if (auto self = weak.lock()) self->timeOut(callbackId);
                                          });
    }
    record.locationCallbacks.push_back(std::move(waiting));
  }
  // Comes after the request is queued, so that an immediate refusal in startLocation() also
  // answers this request.
  if (!runningInMode) startLocation(enableHighAccuracy);
}

// Registers a watch and makes sure updates run in its mode. Its callback is kept open even when an
// error is sent, so that later fixes can still reach it.
void VLMLocation::addWatch(const VLMInvokedUrlCommand& command) {
  const std::string callbackId = command.callbackId().value_or("");
  const Json watchId = command.argumentAtIndex(0);
  const bool enableHighAccuracy = vlm::platformBoolValue(command.argumentAtIndex(1));
  if (watchId.is_null()) return answerError(callbackId, kPositionUnavailable, kNoWatchId, false);

  auto& record = data();
  // The id is keyed by its JSON text, so the number 7 and the string "7" are two different
  // watches. Adding an id again replaces the callback id stored for it.
  record.watchCallbacks[watchId.dump()] = callbackId;
  // The watch is already registered at this point, which is why this error keeps the callback
  // open.
  if (!isLocationServicesEnabled()) return answerError(callbackId, kPermissionDenied, kServicesDisabled, true);

  if (locationStarted_ && highAccuracyEnabled_ == enableHighAccuracy) {
    // Updates already run in this mode: the new watch starts from the fix
    // they have instead of waiting for the device to move.
    if (record.locationInfo) returnLocationInfo(callbackId, true);
    return;
  }
  startLocation(enableHighAccuracy);
}

void VLMLocation::clearWatch(const VLMInvokedUrlCommand& command) {
  if (!locationData) return;
  // The id has to be dumped the same way as in addWatch() to match. An unknown id ends here and
  // leaves the updates alone.
  if (locationData->watchCallbacks.erase(command.argumentAtIndex(0).dump()) == 0) return;
  stopWhenNothingWaits();
}

// Ends the updates but leaves registered watches and waiting requests in the record; a later start
// serves them again.
void VLMLocation::stopLocation(const VLMInvokedUrlCommand&) { _stopLocation(); }

void VLMLocation::pluginInitialize() {
  // Location access taken away while updates run ends them the way a refusal
  // from the location service would: the waiting callbacks hear code 1 and
  // the updates stop.
  std::weak_ptr<VLMLocation> weak = std::static_pointer_cast<VLMLocation>(shared_from_this());
  // The notification covers permissions in general, so the handler passes on only a denial of this
  // plugin's own permission, and only while updates run. didFail() needs locationStarted_ still
  // set, or it would answer nobody.
  keepObserver(vlm::NotificationCenter::defaultCenter().addObserver(
      svc::VLMPermissionStatusDidChangeNotification, nullptr, [weak](const vlm::Notification& notification) {
        auto self = weak.lock();
        if (!self || !self->locationStarted_) return;
        if (notification.info.value("name", std::string()) != kPermission) return;
        if (notification.info.value("status", std::string()) != "denied") return;
        self->didFail({svc::LocationFailure::Kind::Denied, kAccessWithdrawn});
      }));
}

void VLMLocation::onReset() {
  // The page that waited is gone; its callbacks with it.
  _stopLocation();
  // Clearing the lists also means that a timer firing late finds no entry in timeOut() and sends
  // nothing. The last fix is kept.
  if (locationData) {
    locationData->locationCallbacks.clear();
    locationData->watchCallbacks.clear();
  }
}

// The update stream is dropped before the base class disposes of the rest.
void VLMLocation::dispose() {
  updates_.reset();
  VLMPlugin::dispose();
}

// ---- updates ----

void VLMLocation::startLocation(bool enableHighAccuracy) {
  // Repeated although the actions check it too, because didChangeAuthorization() comes here
  // directly, after the user may have taken some time to answer. It also guarantees that
  // provider() is not null below.
  if (!isLocationServicesEnabled()) return returnLocationError(kPermissionDenied, kServicesNotEnabled);
  auto controller = viewController();
  auto* services = controller ? controller->platform().services() : nullptr;
  if (!services) return returnLocationError(kPermissionDenied, kServicesNotEnabled);

  switch (services->permissions().status(kPermission)) {
    // A refusal goes to all recorded callbacks, one-shots and watches alike, not just to the
    // request that led here.
    case svc::AuthorizationStatus::Denied:
      return returnLocationError(kPermissionDenied, "");
    // The mode is remembered for didChangeAuthorization(), which has no other way to learn it. If
    // several requests arrive while the question is open, the mode of the last one is used.
    case svc::AuthorizationStatus::NotDetermined:
      // Updates start once the user has answered.
      highAccuracyEnabled_ = enableHighAccuracy;
      // The when-in-use key is looked at first, so an app that defines both is asked for the
      // narrower access.
      if (hasInfoKey(kWhenInUseKey)) return askForLocation(false);
      if (hasInfoKey(kAlwaysKey)) return askForLocation(true);
      vlm::log("[Warning] No NSLocationAlwaysUsageDescription or NSLocationWhenInUseUsageDescription key is defined "
               "in the Info.plist file.");
      return;
    default:
      break;
  }

  // The old stream is released before the new one is requested, so two accuracy modes never run
  // side by side here.
  updates_.reset();
  std::weak_ptr<VLMLocation> weak = std::static_pointer_cast<VLMLocation>(shared_from_this());
  svc::LocationRequest request;
  request.accuracy = enableHighAccuracy ? svc::LocationAccuracy::Best : svc::LocationAccuracy::Reduced;
  // High accuracy reports after smaller moves: 5 metres against 10.
  request.distanceFilter = enableHighAccuracy ? kHighAccuracyDistanceFilter : kLowAccuracyDistanceFilter;
  // The handlers hold weak references because the plugin owns updates_; a strong one would tie the
  // two together in a cycle.
  updates_ = provider()->startUpdates(
      request, {[weak](const svc::LocationFix& fix) {
                  if (auto self = weak.lock()) self->didUpdateLocation(fix);
                },
                [weak](const svc::LocationFailure& failure) {
                  if (auto self = weak.lock()) self->didFail(failure);
                }});
  locationStarted_ = true;
  highAccuracyEnabled_ = enableHighAccuracy;
}

// Puts the permission question to the user through the permission store. The first callback shows
// the question, the second runs once the status is settled and leads back to startLocation().
void VLMLocation::askForLocation(bool always) {
  // One question at a time: requests made while it is open are already queued and get their answer
  // from its outcome.
  if (askingForPermission_) return;
  auto controller = viewController();
  if (!controller || !controller->platform().services()) return;
  askingForPermission_ = true;
  std::weak_ptr<VLMLocation> weak = std::static_pointer_cast<VLMLocation>(shared_from_this());
  const std::string description = infoText(always ? kAlwaysKey : kWhenInUseKey);
  auto ask = [weak, always, description](std::function<void(bool granted)> answer) {
    auto self = weak.lock();
    // The store still needs a reply when the plugin is gone, so this counts as a refusal.
    if (!self) return answer(false);
    const std::string name = vlm::Bundle::mainBundle().displayNameOrIdentifier();
    self->askToAllow("Allow \u201c" + name + "\u201d to use your location?", description,
                     always ? "Allow" : "Allow While Using App", "Don't Allow", std::move(answer));
  };
  controller->platform().services()->permissions().request(
      kPermission, ask,
      [weak](svc::AuthorizationStatus) {
        if (auto self = weak.lock()) self->didChangeAuthorization();
      },
      always ? svc::AuthorizationStatus::AuthorizedAlways : svc::AuthorizationStatus::AuthorizedWhenInUse);
}

// Runs for a grant and for a refusal. startLocation() reads the new status itself, so a refusal
// turns into a permission error for everyone waiting.
void VLMLocation::didChangeAuthorization() {
  // Must be cleared before startLocation(), which would otherwise be unable to ask again if the
  // status were still undetermined.
  askingForPermission_ = false;
  if (!locationStarted_) startLocation(highAccuracyEnabled_);
}

// Does nothing when no updates run. The mode falls back to low accuracy, but the callbacks and the
// last fix stay in the record.
void VLMLocation::_stopLocation() {
  if (!locationStarted_) return;
  updates_.reset();
  locationStarted_ = false;
  highAccuracyEnabled_ = false;
}

// Called after an entry has been removed. A single remaining watch or one-shot request keeps the
// updates running.
void VLMLocation::stopWhenNothingWaits() {
  if (locationData && locationData->watchCallbacks.empty() && locationData->locationCallbacks.empty())
    _stopLocation();
}

void VLMLocation::didUpdateLocation(const svc::LocationFix& fix) {
  auto& record = data();
  // Stored before any answer goes out, because returnLocationInfo() reads the fix from the record
  // rather than taking it as an argument.
  record.locationInfo = fix;
  // The list is taken out before answering, so a request that is added while the answers go out
  // waits for the next fix and does not disturb this loop.
  auto waiting = std::move(record.locationCallbacks);
  record.locationCallbacks.clear();
  for (const auto& request : waiting) returnLocationInfo(request.callbackId, false);
  // With no watch left the one-shots were the only reason to run, so a single getLocation() costs
  // a single fix.
  if (record.watchCallbacks.empty()) return _stopLocation();
  // A copy: a page's answer may clear a watch.
  const auto watches = record.watchCallbacks;
  for (const auto& [watchId, callbackId] : watches) returnLocationInfo(callbackId, true);
}

// Reports a failure to everyone waiting while updates run. A denial keeps its own code; the other
// kinds are sent as position unavailable.
void VLMLocation::didFail(const svc::LocationFailure& failure) {
  vlm::log("locationManager::didFailWithError " + failure.description);
  if (locationData && locationStarted_) {
    returnLocationError(failure.kind == svc::LocationFailure::Kind::Denied ? kPermissionDenied : kPositionUnavailable,
                        failure.description);
  }
  // An Unknown failure is treated as passing: the callbacks hear of it, but the stream stays open
  // and may still deliver fixes to the watches.
  if (failure.kind != svc::LocationFailure::Kind::Unknown) {
    updates_.reset();
    locationStarted_ = false;
  }
}

// Ends one request whose limit ran out. If a fix or an error has answered it already, its entry is
// gone and the search finds nothing, so it is not answered twice.
void VLMLocation::timeOut(const std::string& callbackId) {
  if (!locationData) return;
  auto& waiting = locationData->locationCallbacks;
  for (auto it = waiting.begin(); it != waiting.end(); ++it) {
    if (it->callbackId != callbackId) continue;
    waiting.erase(it);
    answerError(callbackId, kTimeout, kTimedOut, false);
    // The expired request may have been the last one, in which case the updates stop as well.
    stopWhenNothingWaits();
    return;
  }
}

// ---- answers ----

Json VLMLocation::positionObject(const svc::LocationFix& fix) {
  // The fix's speed is called velocity for the page, and its timestamp goes from seconds to
  // milliseconds: 1700000000.5 becomes 1700000000500.
  return Json{{"latitude", fix.latitude},
              {"longitude", fix.longitude},
              {"altitude", fix.altitude},
              {"accuracy", fix.accuracy},
              {"altitudeAccuracy", fix.altitudeAccuracy},
              {"heading", fix.heading},
              {"velocity", fix.speed},
              {"timestamp", fix.timestamp * 1000.0}};
}

// Sends the stored fix, or a position unavailable error when there is none. Watches pass
// keepCallback as true so that the same callback can be answered again.
void VLMLocation::returnLocationInfo(const std::string& callbackId, bool keepCallback) {
  auto delegate = commandDelegate();
  if (!locationData || !delegate || callbackId.empty()) return;
  VLMPluginResult::Ptr result =
      locationData->locationInfo
          ? VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK,
                                                                 positionObject(*locationData->locationInfo))
          : VLMPluginResult::resultWithStatusMessageToErrorObject(VLMCommandStatus::Error, kPositionUnavailable);
  result->setKeepCallbackAsBool(keepCallback);
  delegate->sendPluginResult(result, callbackId);
}

// Sends one error to one callback and leaves the record untouched; callers remove the entry
// themselves when the request is over.
void VLMLocation::answerError(const std::string& callbackId, unsigned code, const std::string& message,
                              bool keepCallback) {
  auto delegate = commandDelegate();
  if (!delegate || callbackId.empty()) return;
  auto result = VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::Error,
                                                                     Json{{"code", code}, {"message", message}});
  result->setKeepCallbackAsBool(keepCallback);
  delegate->sendPluginResult(result, callbackId);
}

// Ends the waiting one-shots with the error and tells the watches too. As in didUpdateLocation(),
// the lists are moved or copied first because an answer may change them.
void VLMLocation::returnLocationError(unsigned errorCode, const std::string& message) {
  auto& record = data();
  auto waiting = std::move(record.locationCallbacks);
  record.locationCallbacks.clear();
  for (const auto& request : waiting) answerError(request.callbackId, errorCode, message, false);
  // Watches stay registered, so their callbacks stay open for what comes next.
  const auto watches = record.watchCallbacks;
  for (const auto& [watchId, callbackId] : watches) answerError(callbackId, errorCode, message, true);
}
