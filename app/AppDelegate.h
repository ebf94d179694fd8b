#pragma once
#include <optional>
#include <string>

#include "shell/VLMAppDelegate.h"

// The application's delegate: its root view controller is a MainViewController.
class AppDelegate : public VLMAppDelegate {
 public:
  bool didFinishLaunchingWithOptions(vlm::ui::Application& application, const Json& launchOptions) override;

  // A page under www/ shown instead of config.xml's start page (`velum test`).
  std::optional<std::string> startPage;
};
