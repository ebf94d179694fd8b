#pragma once
// The simulated keychain: items in memory, mirrored to the simulated device's
// own file in the sandbox (when given one) so they outlive a launch. A test or
// the scenario can make every operation fail with a given status. User
// presence is proven through the simulated biometrics.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/services/Keychain.h"

namespace vlm {
class UserDefaults;
}
namespace vlm::services {
class Biometrics;
}

namespace vlm::sim {

class SimKeychain : public vlm::services::Keychain {
 public:
  // `filePath` empty: memory only.
  explicit SimKeychain(vlm::services::Biometrics& biometrics, std::string filePath = "");
  ~SimKeychain() override;

  // Every later operation answers `status` (nullopt: work normally).
  void setFailure(std::optional<int> status);

  int save(const std::string& service, const std::string& account, const std::optional<std::string>& data) override;
  int fetch(const std::string& service, const std::string& account, std::string& data) override;
  int fetchAll(const std::string& service, std::vector<vlm::services::KeychainItemAttributes>& items) override;
  int deleteItem(const std::string& service, const std::string& account) override;
  std::optional<std::string> userPresenceAccessControlError() override;
  int addUserPresenceItem(const std::string& service, const std::string& account, const std::string& data) override;
  int verifyUserPresence(const std::string& service, const std::string& account, const std::string& prompt) override;

 private:
  struct Item {
    vlm::services::KeychainItemAttributes attributes;
    std::string data;
  };
  Item* findLocked(const std::string& service, const std::string& account);
  void persistLocked();

  vlm::services::Biometrics& biometrics_;
  std::mutex mutex_;
  std::vector<Item> items_;  // in the order they were added
  std::optional<int> failure_;
  std::unique_ptr<vlm::UserDefaults> file_;
};

}  // namespace vlm::sim
