/*
 * Holds the window and view controller as public members, so a controller can be put in place
 * before launch.
 */
#pragma once
// The application delegate: creates the one window and its root view controller.
#include <memory>

#include "platform/ui/Application.h"

class VLMViewController;

class VLMAppDelegate : public vlm::ui::ApplicationDelegate {
 public:
  bool didFinishLaunchingWithOptions(vlm::ui::Application& application, const Json& launchOptions) override;
  bool openURL(vlm::ui::Application& application, const std::optional<vlm::URL>& url, const Json& options) override;
  unsigned supportedInterfaceOrientationsForWindow(vlm::ui::Application& application) override { return 30; }
  // Defined in the .cpp, where the controller's type is complete; the conversion to the base
  // pointer needs that.
  std::shared_ptr<vlm::ui::ViewController> rootViewController() const override;

  std::shared_ptr<vlm::ui::Window> window;
  std::shared_ptr<VLMViewController> viewController;
};
