#pragma once
// Where the device is: position fixes from the desktop's location service
// (GeoClue 2 on the system bus) or the simulated device's scripted ones.
// Each client starts updates of its own and holds them as an owner object:
// destroying it stops them. Every call and every handler runs on the main
// thread; handlers never run inside the call that starts the updates.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vlm::services {

struct LocationFix {
  double latitude = 0;           // degrees, -90 to 90
  double longitude = 0;          // degrees, -180 to 180
  double altitude = 0;           // metres
  double accuracy = 0;           // horizontal, metres
  double altitudeAccuracy = -1;  // metres; negative when the altitude is unknown
  double heading = -1;           // degrees clockwise from north; negative when unknown
  double speed = -1;             // metres per second; negative when unknown
  double timestamp = 0;          // seconds since 1970-01-01 UTC
};

// Why a fix does not describe a place on Earth (a coordinate out of range,
// a value that is not a number, a negative accuracy); nullopt when it does.
std::optional<std::string> locationFixProblem(const LocationFix& fix);

struct LocationFailure {
  enum class Kind {
    Unknown,      // no fix for now: updates go on and may still find one
    Denied,       // the user or the desktop refused location to this application
    Unavailable,  // the location service failed or went away: updates end
  };
  Kind kind = Kind::Unavailable;
  std::string description;
};

enum class LocationAccuracy {
  Best,     // street level or better
  Reduced,  // about three kilometres: the neighbourhood
};

struct LocationRequest {
  LocationAccuracy accuracy = LocationAccuracy::Best;
  // Metres the device must move before the next fix is reported.
  unsigned distanceFilter = 0;
};

// Updates run while this object lives.
class LocationUpdates {
 public:
  virtual ~LocationUpdates() = default;
};

class LocationProvider {
 public:
  struct Handlers {
    std::function<void(const LocationFix&)> location;
    std::function<void(const LocationFailure&)> failure;
  };

  virtual ~LocationProvider() = default;
  // Whether positions can be had at all: the location service exists and is
  // switched on.
  virtual bool locationServicesEnabled() = 0;
  virtual std::unique_ptr<LocationUpdates> startUpdates(const LocationRequest& request, Handlers handlers) = 0;
};

}  // namespace vlm::services
