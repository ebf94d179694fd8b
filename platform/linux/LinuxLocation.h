#pragma once
// The desktop's location: GeoClue 2 on the system bus. Each client of the
// provider is a GeoClue client of its own (Manager.CreateClient), carrying
// the application's desktop id for GeoClue's agent, the accuracy level and
// the distance threshold of its request; LocationUpdated brings its fixes.
// GeoClue's refusal (the agent or its configuration said no) is a denial;
// a GeoClue that is missing, or whose agent allows no accuracy at all, means
// location services are switched off.
#include <memory>
#include <string>

#include "platform/services/LocationProvider.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusProxy GDBusProxy;

namespace vlm::linux_backend {

class GeoClueLocationProvider : public vlm::services::LocationProvider {
 public:
  // `desktopId`: the application's desktop entry name without ".desktop".
  explicit GeoClueLocationProvider(std::string desktopId);
  ~GeoClueLocationProvider() override;

  bool locationServicesEnabled() override;
  std::unique_ptr<vlm::services::LocationUpdates> startUpdates(const vlm::services::LocationRequest& request,
                                                               Handlers handlers) override;

  // GeoClue's accuracy level (GClueAccuracyLevel) for a request's accuracy.
  static unsigned accuracyLevel(vlm::services::LocationAccuracy accuracy);

 private:
  GDBusConnection* bus();

  std::string desktopId_;
  GDBusConnection* bus_ = nullptr;
  bool busTried_ = false;
  GDBusProxy* manager_ = nullptr;
};

}  // namespace vlm::linux_backend
