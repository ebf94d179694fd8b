#pragma once
// Answers which orientations the interface supports; asked by the in-app
// browser and the splash screen.
class VLMScreenOrientationDelegate {
 public:
  virtual ~VLMScreenOrientationDelegate() = default;
  virtual unsigned supportedInterfaceOrientations() const = 0;
  virtual bool shouldAutorotate() const = 0;
};
