/*
 * Tracks whether the application is active, inactive or in the background and posts lifecycle
 * changes to the default notification center. Methods that change the state set it before they
 * post, so observers read the new one. windowFocusChanged turns window reports into the same
 * calls, while URL opens and memory warnings go on to the delegate, if there is one. The last
 * Application constructed is the shared one.
 */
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
  // An older instance must not clear the pointer of a newer one.
  if (gShared == this) gShared = nullptr;
}

Application* Application::shared() { return gShared; }

bool Application::launch(const Json& launchOptions) {
  // The delegate runs while the state is still Inactive at a first launch; afterwards it is Active
  // whatever the answer, with no notification posted.
  const bool launched = delegate_ && delegate_->didFinishLaunchingWithOptions(*this, launchOptions);
  state_ = State::Active;
  return launched;
}

void Application::resignActive() {
  if (state_ == State::Active) state_ = State::Inactive;
  post(UIApplicationWillResignActiveNotification);
}
void Application::enterBackground() {
  state_ = State::Background;
  post(UIApplicationDidEnterBackgroundNotification);
}
void Application::enterForeground() {
  if (state_ == State::Background) state_ = State::Inactive;
  post(UIApplicationWillEnterForegroundNotification);
}
void Application::becomeActive() {
  state_ = State::Active;
  post(UIApplicationDidBecomeActiveNotification);
}

void Application::windowFocusChanged(bool focused, bool visible) {
  const State wanted = !visible ? State::Background : focused ? State::Active : State::Inactive;
  if (wanted == state_) return;
  // Changes pass through Inactive: Active to hidden posts resign, then background; Background to
  // focused posts foreground, then become active.
  if (state_ == State::Active) resignActive();
  if (wanted == State::Background) return enterBackground();
  if (state_ == State::Background) enterForeground();
  if (wanted == State::Active) becomeActive();
}

const char* applicationStateName(Application::State state) {
  switch (state) {
    case Application::State::Active: return "active";
    case Application::State::Inactive: return "inactive";
    case Application::State::Background: return "background";
  }
  return "inactive";
}
void Application::terminate() { post(UIApplicationWillTerminateNotification); }
void Application::receiveMemoryWarning() {
  post(UIApplicationDidReceiveMemoryWarningNotification);
  if (auto root = delegate_ ? delegate_->rootViewController() : nullptr) root->didReceiveMemoryWarning();
}

bool Application::openURL(const std::optional<vlm::URL>& url, const Json& options) {
  return delegate_ && delegate_->openURL(*this, url, options);
}

}  // namespace vlm::ui
