#include "platform/ui/Application.h"

#include "platform/runtime/NotificationCenter.h"

namespace vlm::ui {
namespace {
Application* gShared = nullptr;
void post(const char* name) { NotificationCenter::defaultCenter().post(name); }
}  // namespace

void Platform::presentAlert(Alert alert) {
  if (alert.completion) alert.completion(alert.buttons.empty() ? 0 : alert.buttons.size() - 1, "");
}

Application::Application(Platform& platform, std::shared_ptr<ApplicationDelegate> delegate)
    : platform_(platform), delegate_(std::move(delegate)) {
  gShared = this;
}

Application::~Application() {
  if (gShared == this) gShared = nullptr;
}

Application* Application::shared() { return gShared; }

bool Application::launch(const Json& launchOptions) {
  return delegate_ && delegate_->didFinishLaunchingWithOptions(*this, launchOptions);
}

void Application::resignActive() { post(UIApplicationWillResignActiveNotification); }
void Application::enterBackground() { post(UIApplicationDidEnterBackgroundNotification); }
void Application::enterForeground() { post(UIApplicationWillEnterForegroundNotification); }
void Application::becomeActive() { post(UIApplicationDidBecomeActiveNotification); }
void Application::terminate() { post(UIApplicationWillTerminateNotification); }
void Application::receiveMemoryWarning() {
  post(UIApplicationDidReceiveMemoryWarningNotification);
  if (auto root = delegate_ ? delegate_->rootViewController() : nullptr) root->didReceiveMemoryWarning();
}

bool Application::openURL(const std::optional<vlm::URL>& url, const Json& options) {
  return delegate_ && delegate_->openURL(*this, url, options);
}

}  // namespace vlm::ui
