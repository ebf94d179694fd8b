#pragma once
// The shell's record of what the user allowed: one authorisation status per
// permission name ("notifications", "camera", "location"), kept in
// <data dir>/Library/Permissions.json. A permission that was never decided is
// asked for once, with a dialog the caller shows; the answer is kept, so later
// requests answer from the record without asking again.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlm {
class UserDefaults;
}

namespace vlm::services {

// Location tells the two kinds of consent apart: while the application is in
// use, or always; every other permission records Authorized.
enum class AuthorizationStatus { NotDetermined, Denied, Authorized, Provisional, AuthorizedWhenInUse, AuthorizedAlways };

// "notDetermined", "denied", "authorized", "provisional", "whenInUse", "always".
const char* authorizationStatusName(AuthorizationStatus status);
std::optional<AuthorizationStatus> authorizationStatusFromName(std::string_view name);

// Posted on the main thread after a status changed, with the info
// {"name": NAME, "status": STATUS NAME}.
inline constexpr const char* VLMPermissionStatusDidChangeNotification = "VLMPermissionStatusDidChangeNotification";

class PermissionStore {
 public:
  // Shows the question and calls `answer` once with the user's choice.
  using Ask = std::function<void(std::function<void(bool granted)> answer)>;
  using Completion = std::function<void(AuthorizationStatus status)>;

  // The names the store knows; any other name is refused by setStatus.
  static const std::vector<std::string>& knownPermissions();
  static bool isKnownPermission(std::string_view name);

  // `filePath` empty: <current sandbox>/Library/Permissions.json, resolved at first use.
  explicit PermissionStore(std::string filePath = "");
  ~PermissionStore();

  // The recorded status; NotDetermined for a name never decided. Safe from any thread.
  AuthorizationStatus status(const std::string& name);
  // Records a status (NotDetermined forgets the decision) and writes the file.
  // False for an unknown name or when the file cannot be written.
  bool setStatus(const std::string& name, AuthorizationStatus status);

  // Answers the recorded status; when it is NotDetermined, asks once through
  // `ask` and records the answer (`granted`, or Denied) before `completion`
  // runs. Requests that arrive while the question is open wait for its answer.
  // Main thread.
  void request(const std::string& name, const Ask& ask, Completion completion,
               AuthorizationStatus granted = AuthorizationStatus::Authorized);

 private:
  UserDefaults& storeLocked();

  std::string path_;
  std::mutex mutex_;
  std::unique_ptr<UserDefaults> store_;  // written atomically, like the defaults
  std::map<std::string, std::vector<Completion>> waiting_;
};

}  // namespace vlm::services
