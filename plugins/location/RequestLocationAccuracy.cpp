/*
 * Runs at most one location request at a time and answers the page about its state. request()
 * starts reduced-accuracy updates and a time limit; the first fix, a failure or the timer then
 * leads to stopRequestingLocation(), which clears the state for the next request. locationStarted_
 * is what the checks rely on, and it changes together with updates_ and limit_ on that path.
 */
#include "plugins/location/RequestLocationAccuracy.h"

#include "platform/runtime/Log.h"
#include "platform/services/DeviceServices.h"
#include "platform/ui/Application.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMPluginResult.h"
#include "shell/VLMViewController.h"

namespace svc = vlm::services;

const VLMActionTable& RequestLocationAccuracy::actions() const {
  // canRequest is overloaded; the table's handler type selects the overload that takes a command.
  static const VLMActionTable table = VLMActionTable::of<RequestLocationAccuracy>({
      {"request", &RequestLocationAccuracy::request},
      {"isRequesting", &RequestLocationAccuracy::isRequesting},
      {"canRequest", &RequestLocationAccuracy::canRequest},
  });
  return table;
}

// Looked up on each use and not kept. Null when the controller or the platform's services are
// absent.
svc::LocationProvider* RequestLocationAccuracy::provider() const {
  auto controller = viewController();
  auto* services = controller ? controller->platform().services() : nullptr;
  return services ? &services->location() : nullptr;
}

// A missing provider reads as services off, so canRequest() can be true without one. That is why
// request() tests the provider as well.
bool RequestLocationAccuracy::isLocationServicesEnabled() {
  auto* location = provider();
  return location && location->locationServicesEnabled();
}

bool RequestLocationAccuracy::canRequest() { return !isLocationServicesEnabled() && !locationStarted_; }

void RequestLocationAccuracy::request(const VLMInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  if (locationStarted_) {
    delegate->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error,
                                                                                kAlreadyRequesting),
                               command.callbackId());
    return;
  }
  auto* location = provider();
  // With location services on, or with no provider, nothing starts and the page still gets OK. OK
  // therefore does not prove that a request is under way; isRequesting tells that.
  if (canRequest() && location) {
    // The callbacks hold the plugin weakly, so a late fix or timer neither keeps it alive nor
    // touches it after its end.
    std::weak_ptr<RequestLocationAccuracy> weak =
        std::static_pointer_cast<RequestLocationAccuracy>(shared_from_this());
    updates_ = location->startUpdates({svc::LocationAccuracy::Reduced, 0},
                                      {[weak](const svc::LocationFix&) {
                                         if (auto self = weak.lock()) self->stopRequestingLocation();
                                       },
                                       [weak](const svc::LocationFailure& failure) {
                                         vlm::log("locationManager::didFailWithError " + failure.description);
                                         if (auto self = weak.lock()) self->stopRequestingLocation();
                                       }});
    locationStarted_ = true;
    limit_ = vlm::OneShotTimer(timeLimit, [weak] {
      auto self = weak.lock();
      if (!self) return;
      vlm::log("RequestLocationAccuracy: the location service did not answer in time; the request ends");
      self->stopRequestingLocation();
    });
  }
  delegate->sendPluginResult(VLMPluginResult::resultWithStatus(VLMCommandStatus::OK), command.callbackId());
}

void RequestLocationAccuracy::stopRequestingLocation() {
  // A fix, a failure and the timer can each arrive here; after the first one the others find the
  // flag cleared and do nothing.
  if (!locationStarted_) return;
  updates_.reset();
  limit_.cancel();
  locationStarted_ = false;
}

void RequestLocationAccuracy::answer(const VLMInvokedUrlCommand& command, int value) {
  if (auto delegate = commandDelegate())
    delegate->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsInt(VLMCommandStatus::OK, value),
                               command.callbackId());
}

void RequestLocationAccuracy::isRequesting(const VLMInvokedUrlCommand& command) {
  answer(command, locationStarted_ ? 1 : 0);
}

void RequestLocationAccuracy::canRequest(const VLMInvokedUrlCommand& command) { answer(command, canRequest() ? 1 : 0); }

// Drops the updates and the timer before the base class is disposed, so neither goes on working
// for a closed plugin.
void RequestLocationAccuracy::dispose() {
  updates_.reset();
  limit_.cancel();
  VLMPlugin::dispose();
}
