#include "app/AppDelegate.h"

#include "app/MainViewController.h"

bool AppDelegate::didFinishLaunchingWithOptions(vlm::ui::Application& application, const Json& launchOptions) {
  viewController = VLMViewController::create<MainViewController>(application.platform());
  if (startPage) viewController->setStartPage(*startPage);
  return VLMAppDelegate::didFinishLaunchingWithOptions(application, launchOptions);
}
