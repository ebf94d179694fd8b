#pragma once
// The home-screen quick actions of the application and the firm presses on
// its web view. The quick actions the page sets are kept in the data
// directory (<data dir>/Library/QuickActions.json), so that the desktop entry
// written by `velum install` can offer them as its actions. On the phone
// the application's shortcut items; on the desktop the launcher's actions.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vlm {
class UserDefaults;
}

namespace vlm::services {

struct ShortcutItem {
  std::string type;
  std::optional<std::string> title;
  std::optional<std::string> subtitle;
  std::optional<int> iconType;              // a word of shortcutIconTypeFromString
  std::optional<std::string> iconTemplate;  // a template image in the bundle, used without iconType
};

// A press on the web view, with the force the input device reports.
struct ForcePress {
  double force = 0;
  double maximumPossibleForce = 0;  // 0: the device reports no scale
  double x = 0;                     // in the web view, points
  double y = 0;
  double timestamp = 0;             // seconds, monotonic
};

class QuickActions {
 public:
  using ForcePressHandler = std::function<void(const ForcePress&)>;

  // `filePath` empty: <current sandbox>/Library/QuickActions.json, resolved at first use.
  explicit QuickActions(std::string filePath = "");
  virtual ~QuickActions();

  // Replaces the application's quick actions and writes them to the file.
  void setShortcutItems(const std::vector<ShortcutItem>& items);
  std::vector<ShortcutItem> shortcutItems();
  // The item of a type, if the application has one.
  std::optional<ShortcutItem> shortcutItemOfType(const std::string& type);

  // Whether an input device that reports pressure is present.
  virtual bool forceTouchAvailable() { return false; }
  // Presses on the main web view go to `handler` (main thread); an empty
  // handler stops them. One handler at a time.
  virtual void setForcePressHandler(ForcePressHandler handler) { handler_ = std::move(handler); }

 protected:
  ForcePressHandler handler_;

 private:
  UserDefaults& store();
  std::string path_;
  std::unique_ptr<UserDefaults> store_;
};

// The quick actions kept in the data directory `dataDirectory` (nothing when
// the app never set any).
std::vector<ShortcutItem> storedShortcutItems(const std::string& dataDirectory);

// The icon type of a word ("compose" 0 ... "update" 28), compared in lower case.
std::optional<int> shortcutIconTypeFromString(const std::string& word);
// The icon theme name (freedesktop icon naming) that shows the icon type on the desktop.
const char* shortcutIconThemeName(int iconType);

}  // namespace vlm::services
