#pragma once
// A host for the capture view, for the demo page and the end-to-end tests:
// nothing else in the shell presents CameraViewController. `present` opens it
// with the page's task, time limit, sound and camera, and hands the view's
// results to the page.
#include <memory>
#include <optional>
#include <string>

#include "plugins/media/CameraViewController.h"
#include "shell/VLMPlugin.h"

class CaptureDemo : public VLMNamedPlugin<CaptureDemo>, public vlm::CaptureViewHost {
 public:
  static constexpr const char* kClassName = "CaptureDemo";
  const VLMActionTable& actions() const override;

  // [task ("imageCapture" or "mediaRecorder"), time (ms, 0: no limit), audio (bool), direction ("frontcamera" or
  // anything else)]. A movie answers {"state": "recording"} with the callback kept, then {"state": "inactive",
  // "url": file URL}; a still answers its JPEG bytes; a failure an error with its text; a cancel nothing. Sound
  // is recorded only when the "microphone" permission is granted (asked once with a dialog). A new call closes
  // the open view.
  void present(const VLMInvokedUrlCommand& command);
  void dispose() override;

  void receiveImage(const vlm::services::CaptureResult& picture) override;
  void receiveError(const std::string& message) override;
  void sendPluginResult(const Json& message, bool keep) override;

 private:
  struct Options {
    std::string task;
    double time = 0;
    bool audio = false;
    std::string direction;
  };
  void open(const Options& options);
  void askMicrophone(std::function<void(bool)> answer);

  std::optional<std::string> callbackId_;
  std::unique_ptr<vlm::CameraViewController> view_;
};
