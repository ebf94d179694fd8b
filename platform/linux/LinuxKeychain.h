#pragma once
// The keychain on the desktop: each item is a Secret Service item (libsecret)
// of the schema "org.velum.Keychain", with attributes for the bundle
// identifier, service, account and accessibility, so apps never see each
// other's items. When no Secret Service answers on the session bus every
// operation reports errSecNotAvailable; nothing is ever kept in plain text
// instead. User presence is proven through the biometrics service.
#include <string>

#include "platform/services/Keychain.h"

namespace vlm::services {
class Biometrics;
}

namespace vlm::linux_backend {

class LinuxKeychain : public vlm::services::Keychain {
 public:
  // `bundleIdentifier` scopes every item; `biometrics` proves presence.
  LinuxKeychain(std::string bundleIdentifier, vlm::services::Biometrics& biometrics);

  int save(const std::string& service, const std::string& account, const std::optional<std::string>& data) override;
  int fetch(const std::string& service, const std::string& account, std::string& data) override;
  int fetchAll(const std::string& service, std::vector<vlm::services::KeychainItemAttributes>& items) override;
  int deleteItem(const std::string& service, const std::string& account) override;
  std::optional<std::string> userPresenceAccessControlError() override;
  int addUserPresenceItem(const std::string& service, const std::string& account, const std::string& data) override;
  int verifyUserPresence(const std::string& service, const std::string& account, const std::string& prompt) override;

 private:
  int store(const std::string& service, const std::string& account, const std::string& data,
            std::optional<vlm::services::KeychainAccessibility> accessibility, bool userPresence, bool replace);

  std::string bundleIdentifier_;
  vlm::services::Biometrics& biometrics_;
};

}  // namespace vlm::linux_backend
