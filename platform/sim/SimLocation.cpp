/*
 * Hands scripted positions and failures to clients that asked for location updates. startUpdates
 * records a client and queues its first answer on the main loop; later answers come from setFix
 * and setErrorMode, which call the handlers directly. The returned Updates object owns the client,
 * and the provider keeps only weak references, so destroying that object ends the updates. The
 * current fix and error mode are shared by all clients, and an error mode hides the fix until a
 * new one is accepted. Nothing here takes a lock, so use it from the main thread.
 */
#include "platform/sim/SimLocation.h"

#include <algorithm>
#include <chrono>

#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"

namespace vlm::sim {

namespace svc = vlm::services;

struct SimLocationProvider::Client {
  svc::LocationRequest request;
  Handlers handlers;
  // Needed beside the weak references: a delivery under way holds the client alive, and this flag
  // tells it that the updates have ended.
  bool running = true;
};

class SimLocationProvider::Updates : public svc::LocationUpdates {
 public:
  explicit Updates(std::shared_ptr<Client> client) : client_(std::move(client)) {}
  // Clears the flag before the reference goes, so a handler that destroys this object gets no
  // further calls.
  ~Updates() override { client_->running = false; }

 private:
  std::shared_ptr<Client> client_;
};

namespace {

const svc::LocationFailure kUnknown{svc::LocationFailure::Kind::Unknown,
                                    "The simulated device cannot find its position for now."};
const svc::LocationFailure kDenied{svc::LocationFailure::Kind::Denied,
                                   "The simulated device refuses to tell its position."};

}  // namespace

SimLocationProvider::SimLocationProvider() = default;
SimLocationProvider::~SimLocationProvider() = default;

std::unique_ptr<svc::LocationUpdates> SimLocationProvider::startUpdates(const svc::LocationRequest& request,
                                                                        Handlers handlers) {
  auto client = std::make_shared<Client>(Client{request, std::move(handlers)});
  // Clients whose Updates are gone are swept out here, so the list does not grow with each start
  // and stop.
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [](const auto& c) { return c.expired(); }),
                 clients_.end());
  clients_.push_back(client);
  // Queued, not called directly, so the caller already holds the returned object when the first
  // answer arrives.
  deliverLater(client);
  return std::make_unique<Updates>(std::move(client));
}

void SimLocationProvider::deliverLater(const std::shared_ptr<Client>& client) {
  // A weak reference, so a queued answer does not keep a client alive after its updates are
  // dropped.
  std::weak_ptr<Client> weak = client;
  // What the device knows when the client starts, a turn later, as a real
  // location service answers.
  std::optional<svc::LocationFix> fix = fix_;
  std::optional<ErrorMode> mode = errorMode_;
  vlm::dispatchToMain([weak, fix, mode] {
    auto client = weak.lock();
    if (!client || !client->running) return;
    // The returns keep it to one answer per start. Timeout mode matches neither line and also
    // fails the !mode test below, so the client hears nothing, as it does when there is no fix
    // yet.
    if (mode == ErrorMode::Unavailable && client->handlers.failure) return client->handlers.failure(kUnknown);
    if (mode == ErrorMode::Denied && client->handlers.failure) return client->handlers.failure(kDenied);
    if (!mode && fix && client->handlers.location) client->handlers.location(*fix);
  });
}

std::optional<std::string> SimLocationProvider::setFix(const svc::LocationFix& fix) {
  // A refused fix changes nothing: the old fix and the error mode stay, and no client is called.
  if (auto problem = svc::locationFixProblem(fix)) return problem;
  fix_ = fix;
  errorMode_.reset();
  // Handlers run from this copy because one may call startUpdates, which changes clients_ and
  // would break a loop over it. The strong references keep each client alive through its own call.
  std::vector<std::shared_ptr<Client>> running;
  for (const auto& weak : clients_)
    if (auto client = weak.lock(); client && client->running) running.push_back(client);
  // A handler may stop its own or another client's updates.
  for (const auto& client : running)
    if (client->running && client->handlers.location) client->handlers.location(fix);
  return std::nullopt;
}

// Tells the running clients but stores nothing; setErrorMode is what makes a failure last for
// clients that start later.
void SimLocationProvider::fail(const svc::LocationFailure& failure) {
  std::vector<std::shared_ptr<Client>> running;
  for (const auto& weak : clients_)
    if (auto client = weak.lock(); client && client->running) running.push_back(client);
  for (const auto& client : running)
    if (client->running && client->handlers.failure) client->handlers.failure(failure);
}

std::optional<std::string> SimLocationProvider::setErrorMode(const std::string& name) {
  static const std::pair<const char*, ErrorMode> kModes[] = {
      {"unavailable", ErrorMode::Unavailable}, {"denied", ErrorMode::Denied}, {"timeout", ErrorMode::Timeout}};
  for (const auto& [text, mode] : kModes) {
    if (name != text) continue;
    // Set before the handlers run, so a client started from inside one meets the new mode.
    // "timeout" calls no one: silence is its effect.
    errorMode_ = mode;
    if (mode == ErrorMode::Unavailable) fail(kUnknown);
    if (mode == ErrorMode::Denied) fail(kDenied);
    return std::nullopt;
  }
  // An unknown name leaves the current mode in place and returns the message for the caller to
  // show.
  return "unknown location error '" + name + "' (unavailable, denied or timeout)";
}

std::vector<svc::LocationRequest> SimLocationProvider::runningRequests() const {
  std::vector<svc::LocationRequest> requests;
  for (const auto& weak : clients_)
    if (auto client = weak.lock(); client && client->running) requests.push_back(client->request);
  return requests;
}

// Builds a fix stamped with the present time. Given only latitude 48.5, longitude 9 and altitude
// 300, it has accuracy 5, altitude accuracy 5, heading -1 and speed -1.
svc::LocationFix SimLocationProvider::fixNow(double latitude, double longitude, std::optional<double> accuracy,
                                             std::optional<double> altitude, std::optional<double> heading,
                                             std::optional<double> speed) {
  svc::LocationFix fix;
  fix.latitude = latitude;
  fix.longitude = longitude;
  fix.accuracy = accuracy.value_or(5);
  // Without an altitude, both altitude fields keep LocationFix's own defaults.
  if (altitude) {
    fix.altitude = *altitude;
    // One accuracy for the whole fix, as GeoClue reports it.
    fix.altitudeAccuracy = fix.accuracy;
  }
  // -1 stands for "not known"; 0 would be a real heading or a device at rest.
  fix.heading = heading.value_or(-1);
  fix.speed = speed.value_or(-1);
  // Seconds since the Unix epoch, with the fraction kept.
  fix.timestamp = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return fix;
}

// Sets the state that clients get when they start. Unlike setFix it calls no handlers, so clients
// already running are not told of the new position.
void SimLocationProvider::applyScenario(const Json& scenario) {
  if (!scenario.is_object()) return;
  if (auto it = scenario.find("locationServicesEnabled"); it != scenario.end() && it->is_boolean())
    enabled_ = it->get<bool>();
  auto it = scenario.find("position");
  if (it == scenario.end()) return;
  // Null forgets the fix: with no error mode set, a client that starts now waits in silence until
  // setFix.
  if (it->is_null()) {
    fix_.reset();
    return;
  }
  // A member that is missing or not a number gives nullopt, so an optional one such as "speed":
  // "fast" is treated as left out.
  auto number = [&](const char* key) -> std::optional<double> {
    auto member = it->find(key);
    if (member == it->end() || !member->is_number()) return std::nullopt;
    return member->get<double>();
  };
  const auto latitude = it->is_object() ? number("latitude") : std::nullopt;
  const auto longitude = it->is_object() ? number("longitude") : std::nullopt;
  // Both coordinates are required. Anything short of that, including a position that is not an
  // object, is logged and the previous fix stays.
  if (!latitude || !longitude) {
    vlm::log("velum-sim: the scenario's \"position\" needs the numbers \"latitude\" and \"longitude\"");
    return;
  }
  const auto fix = fixNow(*latitude, *longitude, number("accuracy"), number("altitude"), number("heading"),
                          number("speed"));
  if (auto problem = svc::locationFixProblem(fix)) {
    vlm::log("velum-sim: the scenario's \"position\" is refused: " + *problem);
    return;
  }
  fix_ = fix;
  // A scenario position also ends an error mode, as setFix does; otherwise the mode would go on
  // hiding the fix.
  errorMode_.reset();
}

}  // namespace vlm::sim
