#pragma once
// The page's geolocation (service "Geolocation"): one-shot position requests
// and position watches over the device's location service. Updates start on
// the first request, restart when a request asks for the other accuracy
// mode, and stop when nothing waits any more. Every answer is a position
// object or an error object {"code", "message"} (1 permission denied,
// 2 position unavailable, 3 timeout). Everything here runs on the main thread.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/MainLoop.h"
#include "platform/services/LocationProvider.h"
#include "shell/VLMPlugin.h"

// The last position and the callbacks that wait for the next one.
struct VLMLocationData {
  struct Waiting {
    std::string callbackId;
    vlm::OneShotTimer timeout;  // pending when the request has a time limit
  };
  std::vector<Waiting> locationCallbacks;             // one-shot requests
  std::map<std::string, std::string> watchCallbacks;  // watch id (its JSON text) -> callback id
  std::optional<vlm::services::LocationFix> locationInfo;
};

class VLMLocation : public VLMNamedPlugin<VLMLocation> {
 public:
  static constexpr const char* kClassName = "VLMLocation";
  const VLMActionTable& actions() const override;

  // [enable high accuracy, time limit in milliseconds (optional)]
  void getLocation(const VLMInvokedUrlCommand& command);
  // [watch id, enable high accuracy]
  void addWatch(const VLMInvokedUrlCommand& command);
  // [watch id]
  void clearWatch(const VLMInvokedUrlCommand& command);
  void stopLocation(const VLMInvokedUrlCommand& command);

  void pluginInitialize() override;
  void onReset() override;
  void dispose() override;

  bool isAuthorized();
  bool isLocationServicesEnabled();
  void startLocation(bool enableHighAccuracy);
  void _stopLocation();
  void returnLocationInfo(const std::string& callbackId, bool keepCallback);
  void returnLocationError(unsigned errorCode, const std::string& message);

  // The location service's reports.
  void didUpdateLocation(const vlm::services::LocationFix& fix);
  void didFail(const vlm::services::LocationFailure& failure);
  // The user answered the permission question.
  void didChangeAuthorization();

  // The position object of a fix.
  static Json positionObject(const vlm::services::LocationFix& fix);

  static constexpr const char* kPermission = "location";
  static constexpr unsigned kPermissionDenied = 1;
  static constexpr unsigned kPositionUnavailable = 2;
  static constexpr unsigned kTimeout = 3;

  bool locationStarted() const { return locationStarted_; }
  bool highAccuracyEnabled() const { return highAccuracyEnabled_; }

 private:
  vlm::services::LocationProvider* provider() const;
  VLMLocationData& data();
  void answerError(const std::string& callbackId, unsigned code, const std::string& message, bool keepCallback);
  void timeOut(const std::string& callbackId);
  void stopWhenNothingWaits();
  void askForLocation(bool always);

  bool locationStarted_ = false;
  bool highAccuracyEnabled_ = false;
  bool askingForPermission_ = false;
  std::unique_ptr<VLMLocationData> locationData;
  std::unique_ptr<vlm::services::LocationUpdates> updates_;
};
