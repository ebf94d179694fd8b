#pragma once
#include "shell/VLMViewController.h"

// The application's root view controller: shows the launch view while the
// first page loads.
class MainViewController : public VLMViewController {
 public:
  using VLMViewController::VLMViewController;
  void viewDidLoad() override;
};
