#pragma once
// Answers the page's questions about capture devices (service "MediaStream"):
// the cameras and microphones there are, the constraints it honours, and the
// tracks a stream with given constraints would have. It describes devices;
// it captures nothing itself.
#include <functional>
#include <string>
#include <vector>

#include "platform/runtime/Json.h"
#include "shell/VLMPlugin.h"
#include "shell/VLMPluginResult.h"

namespace vlm::services {
struct MediaDeviceDescription;
}

class VLMMediaStream : public VLMNamedPlugin<VLMMediaStream> {
 public:
  static constexpr const char* kClassName = "VLMMediaStream";
  const VLMActionTable& actions() const override;

  void enumerateDevices(const VLMInvokedUrlCommand& command);
  void createID(const VLMInvokedUrlCommand& command);
  void getSupportedConstraints(const VLMInvokedUrlCommand& command);
  void getUserMedia(const VLMInvokedUrlCommand& command);

  // Whether the last getUserMedia asked for video; each call decides it from
  // its own constraints alone.
  bool video = false;

  // The answer of getUserMedia for `constraints` on these devices.
  static Json userMedia(const Json& constraints, const std::vector<vlm::services::MediaDeviceDescription>& devices,
                        bool& video);
  static Json supportedConstraints(const std::vector<vlm::services::MediaDeviceDescription>& devices);

 private:
  // Asks the platform on the background runner and answers with `build`.
  void answerWithDevices(const VLMInvokedUrlCommand& command,
                         std::function<VLMPluginResult::Ptr(const std::vector<vlm::services::MediaDeviceDescription>&)> build);
};
