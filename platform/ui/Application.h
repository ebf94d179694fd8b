#pragma once
// The application object: owns the delegate, reports capabilities, and turns
// lifecycle changes into the platform notifications plugins observe.
#include <memory>
#include <string>

#include "platform/runtime/Json.h"
#include "platform/services/DeviceServices.h"
#include "platform/ui/BrowserWindow.h"
#include "platform/ui/View.h"
#include "platform/ui/WebView.h"

namespace vlm::ui {

inline constexpr const char* UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* UIApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* UIApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

class Application;

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool didFinishLaunchingWithOptions(Application& application, const Json& launchOptions) = 0;
  virtual bool openURL(Application& application, const std::optional<vlm::URL>& url, const Json& options) {
    return false;
  }
  virtual unsigned supportedInterfaceOrientationsForWindow(Application& application) { return 30; }
  // Whether the user lets the application show notifications: calls
  // `completion` once and answers true, or answers false when the delegate
  // has no such check (nothing is called then).
  virtual bool checkUserHasRemoteNotificationsEnabledWithCompletionHandler(std::function<void(bool)> completion) {
    return false;
  }
  // The window's root view controller, which the platform tells of memory warnings.
  virtual std::shared_ptr<ViewController> rootViewController() const { return nullptr; }
};

// A modal alert-style dialog.
struct Alert {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // in the order shown
  // When set, the dialog has one text field pre-filled with this text.
  std::optional<std::string> textFieldDefault;
  // Called exactly once with the index of the pressed button and the text
  // field's text (empty without a text field), before the dialog goes away.
  std::function<void(std::size_t button, std::string text)> completion;
};

// How a document viewer or an open-with menu ended.
enum class DocumentPresentationResult {
  Closed,       // the viewer was closed, or an application was chosen and given the file
  Cancelled,    // the menu was dismissed without a choice
  Unsupported,  // nothing could be shown: no viewer or no application for the type
};
using DocumentPresentationCompletion = std::function<void(DocumentPresentationResult result)>;

// Everything a backend gives the shell's window layer.
class Platform : public ViewFactory, public WebViewFactory {
 public:
  virtual bool isMultitaskingSupported() const { return true; }

  // Shows a modal dialog over the application's window. A backend without
  // dialogs answers with the last button (the cancelling one) at once.
  virtual void presentAlert(Alert alert);
  // Whether another application can open the URL, and opening it there. A
  // backend without other applications can open nothing.
  virtual bool canOpenURL(const vlm::URL& url) { return false; }
  virtual void openURL(const vlm::URL& url, std::function<void(bool opened)> completion) {
    if (completion) completion(false);
  }
  // Shows the file at `path` (of type `mimeType`, "" when unknown) in a
  // viewer over the application's window, and offers the applications that
  // open its type; the chosen one gets the file. `completion` runs once, on
  // the main thread, when the viewer or the menu goes away, or at once with
  // Unsupported when the type cannot be shown or no application takes it. A
  // backend without either answers Unsupported.
  virtual void presentDocumentPreview(const std::string& path, const std::string& mimeType,
                                      DocumentPresentationCompletion completion) {
    if (completion) completion(DocumentPresentationResult::Unsupported);
  }
  virtual void presentOpenWithMenu(const std::string& path, const std::string& mimeType,
                                   DocumentPresentationCompletion completion) {
    if (completion) completion(DocumentPresentationResult::Unsupported);
  }
  // A browser window over the application's window, titled `title`, or null
  // on a backend without windows of its own.
  virtual std::shared_ptr<BrowserWindow> makeBrowserWindow(const std::string& title) { return nullptr; }
  virtual bool hasBrowserWindows() const { return false; }
  // The device's services; main() installs the real or the simulated ones.
  vlm::services::DeviceServices* services() const { return services_.get(); }
  void setServices(std::shared_ptr<vlm::services::DeviceServices> services) { services_ = std::move(services); }

  // Writes what the window shows now as a PNG file; used by --screenshot.
  // SingleColour: written, but every pixel is the same (nothing painted yet,
  // or a page of one colour).
  enum class Snapshot { Failed, Written, SingleColour };
  virtual Snapshot snapshotWindowToPNG(const std::string& path) { return Snapshot::Failed; }

 private:
  std::shared_ptr<vlm::services::DeviceServices> services_;
};

class Application {
 public:
  Application(Platform& platform, std::shared_ptr<ApplicationDelegate> delegate);
  static Application* shared();  // the running application, or null

  Platform& platform() const { return platform_; }
  std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }

  // Calls the delegate's launch method; returns what it answered.
  bool launch(const Json& launchOptions = Json::object());

  // Lifecycle changes (driven by the backend, signals, or tests). Each posts
  // its notification, also when the state does not change.
  void resignActive();      // will resign active
  void enterBackground();   // did enter background
  void enterForeground();   // will enter foreground
  void becomeActive();      // did become active

  // Inactive until launched; then what the lifecycle changes above made it.
  enum class State { Active, Inactive, Background };
  State applicationState() const { return state_; }
  // Whether the window has the user's focus and can be seen, as the
  // desktop's window manager reports them. A change moves the state with the
  // lifecycle changes above. Launching makes the app active; the simulated
  // device and headless runs never report focus, so they stay active until a
  // lifecycle change says otherwise.
  void windowFocusChanged(bool focused, bool visible);
  void terminate();         // will terminate
  void receiveMemoryWarning();
  bool openURL(const std::optional<vlm::URL>& url, const Json& options = Json::object());

  ~Application();

 private:
  Platform& platform_;
  std::shared_ptr<ApplicationDelegate> delegate_;
  State state_ = State::Inactive;
};

// "active", "inactive" or "background".
const char* applicationStateName(Application::State state);

}  // namespace vlm::ui
