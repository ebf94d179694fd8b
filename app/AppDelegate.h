#pragma once
#include "shell/VLMAppDelegate.h"

// The application's delegate: its root view controller is a MainViewController.
class AppDelegate : public VLMAppDelegate {
 public:
  bool didFinishLaunchingWithOptions(vlm::ui::Application& application, const Json& launchOptions) override;
};
