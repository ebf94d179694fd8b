/*
 * Sets up the window at launch and passes opened URLs to plugins as notifications. It does not
 * handle a URL itself: whoever observes the notifications does.
 */
#include "shell/VLMAppDelegate.h"

#include "platform/runtime/NotificationCenter.h"
#include "shell/VLMNotifications.h"
#include "shell/VLMViewController.h"

bool VLMAppDelegate::didFinishLaunchingWithOptions(vlm::ui::Application& application, const Json&) {
  auto& platform = application.platform();
  window = platform.makeWindow(platform.mainScreenBounds());
  window->setAutoresizes(true);
  // A controller assigned before launch is kept.
  if (!viewController) viewController = VLMViewController::create(platform);
  window->setRootViewController(viewController);
  window->makeKeyAndVisible();
  return true;
}

bool VLMAppDelegate::openURL(vlm::ui::Application&, const std::optional<vlm::URL>& url, const Json& options) {
  // Only a missing URL gives false; true does not tell whether an observer acted on it.
  if (!url) return false;
  auto& center = vlm::NotificationCenter::defaultCenter();
  center.post(VLMPluginHandleOpenURLNotification, nullptr, url->absoluteString());
  Json info = Json::object();
  info["url"] = url->absoluteString();
  for (const char* key : {"sourceApplication", "annotation"}) {
    // Options that are not an object, or lack a key, leave just "url" in the message.
    if (options.is_object() && options.contains(key)) info[key] = options[key];
  }
  center.post(VLMPluginHandleOpenURLWithAppSourceAndAnnotationNotification, nullptr, std::move(info));
  return true;
}

std::shared_ptr<vlm::ui::ViewController> VLMAppDelegate::rootViewController() const { return viewController; }
