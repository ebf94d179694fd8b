#pragma once
// Lets the page start a location request while the device's location
// services are switched off, so that the desktop can react to it, and ask
// whether such a request can be made or is under way (service
// "LocationAccuracy"). Its updates are its own, apart from the geolocation
// plugin's. A request ends with the first position, the first failure, or
// after `timeLimit`.
#include <chrono>
#include <memory>

#include "platform/runtime/MainLoop.h"
#include "platform/services/LocationProvider.h"
#include "shell/VLMPlugin.h"

class RequestLocationAccuracy : public VLMNamedPlugin<RequestLocationAccuracy> {
 public:
  static constexpr const char* kClassName = "RequestLocationAccuracy";
  const VLMActionTable& actions() const override;

  void request(const VLMInvokedUrlCommand& command);
  void isRequesting(const VLMInvokedUrlCommand& command);
  void canRequest(const VLMInvokedUrlCommand& command);

  bool canRequest();
  bool isLocationServicesEnabled();
  void stopRequestingLocation();
  void dispose() override;

  static constexpr const char* kAlreadyRequesting = "Location is already being requested";
  // How long a request may wait for the location service's first answer.
  std::chrono::milliseconds timeLimit{std::chrono::seconds(30)};

 private:
  vlm::services::LocationProvider* provider() const;
  void answer(const VLMInvokedUrlCommand& command, int value);

  bool locationStarted_ = false;
  std::unique_ptr<vlm::services::LocationUpdates> updates_;
  vlm::OneShotTimer limit_;
};
