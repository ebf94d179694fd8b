/*
 * Answers page requests about cameras and microphones without opening any of them. Requests that
 * depend on the device list go through answerWithDevices, which fetches the list on the background
 * runner, hands it to a builder supplied by the action and sends what that returns to the waiting
 * callback. The builders rely on static functions that work only from their arguments, so they can
 * run off the main thread. The one piece of shared state, the video flag, is written back through
 * the main thread.
 */
#include "plugins/media/VLMMediaStream.h"

#include "platform/runtime/Log.h"
#include "platform/runtime/StringTruth.h"
#include "platform/runtime/UUID.h"
#include "platform/services/Camera.h"
#include "platform/services/DeviceServices.h"
#include "platform/ui/Application.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMInvokedUrlCommand.h"
#include "shell/VLMPluginResult.h"
#include "shell/VLMViewController.h"

namespace svc = vlm::services;

namespace {

// A constraint asks for its kind when it reads as true, or when it is an
// object of constraints (which only a request for that kind carries).
bool asksFor(const Json& constraint) { return constraint.is_object() || vlm::platformBoolValue(constraint); }

}  // namespace

const VLMActionTable& VLMMediaStream::actions() const {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid for callers.
  static const VLMActionTable table = VLMActionTable::of<VLMMediaStream>({
      {"enumerateDevices", &VLMMediaStream::enumerateDevices},
      {"createID", &VLMMediaStream::createID},
      {"getSupportedConstraints", &VLMMediaStream::getSupportedConstraints},
      {"getUserMedia", &VLMMediaStream::getUserMedia},
  });
  return table;
}

// `build` runs on the background runner, after this method has returned. It must therefore own
// what it captures and must not touch the plugin's members directly; getUserMedia shows the
// pattern for updating one.
void VLMMediaStream::answerWithDevices(
    const VLMInvokedUrlCommand& command,
    std::function<VLMPluginResult::Ptr(const std::vector<svc::MediaDeviceDescription>&)> build) {
  auto delegate = commandDelegate();
  auto controller = viewController();
  auto* services = controller ? controller->platform().services() : nullptr;
  if (!delegate || !services) return;
  // Only a weak reference travels with the task, so a slow device listing does not keep the
  // delegate alive. If the delegate has gone by then, `build` is not run either, and neither are
  // its side effects.
  std::weak_ptr<VLMCommandDelegate> weak = delegate;
  // Listing devices may take a moment (the device monitor probes them).
  delegate->runInBackground([weak, services, build = std::move(build), callbackId = command.callbackId()] {
    const auto devices = services->camera().mediaDevices();
    if (auto delegate = weak.lock()) delegate->sendPluginResult(build(devices), callbackId);
  });
}

void VLMMediaStream::enumerateDevices(const VLMInvokedUrlCommand& command) {
  answerWithDevices(command, [](const std::vector<svc::MediaDeviceDescription>& devices) {
    Json list = Json::array();
    for (const auto& device : devices)
      list.push_back({{"kind", device.typeName}, {"label", device.label}, {"deviceID", "undefined"},
                      {"groupID", "undefined"}});
    auto result = VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK, {{"devices", list}});
    result->setKeepCallbackAsBool(true);
    return result;
  });
}

void VLMMediaStream::createID(const VLMInvokedUrlCommand& command) {
  if (auto delegate = commandDelegate())
    delegate->sendPluginResult(
        VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK, {{"id", vlm::randomUUID()}}),
        command.callbackId());
}

// facingMode is offered only when there is a choice to make: at least two video devices must
// report which way they face. A front and a rear camera give 2 and add the key; one front camera
// plus one of unknown facing gives 1 and leaves it out. The other unsupported names are listed as
// false rather than omitted.
Json VLMMediaStream::supportedConstraints(const std::vector<svc::MediaDeviceDescription>& devices) {
  Json answer = {{"width", true}, {"height", true}};
  int facing = 0;
  for (const auto& device : devices)
    if (device.kind == svc::MediaDeviceKind::Video && device.facing != svc::CameraFacing::Unknown) ++facing;
  if (facing > 1) answer["facingMode"] = true;
  for (const char* key : {"aspectRatio", "frameRate", "volume", "sampleRate", "sampleSize", "echoCancellation",
                          "latency", "channelCount", "deviceId", "groupId"})
    answer[key] = false;
  return answer;
}

void VLMMediaStream::getSupportedConstraints(const VLMInvokedUrlCommand& command) {
  answerWithDevices(command, [](const std::vector<svc::MediaDeviceDescription>& devices) {
    return VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK, supportedConstraints(devices));
  });
}

// Each kind that was asked for gets its track list, even an empty one when no device matches; a
// kind that was not asked for has no key at all. The result for video is also returned through
// `video`, which is overwritten on every call.
Json VLMMediaStream::userMedia(const Json& constraints, const std::vector<svc::MediaDeviceDescription>& devices,
                               bool& video) {
  const Json none;
  const Json& audioConstraint = constraints.is_object() && constraints.contains("audio") ? constraints["audio"] : none;
  const Json& videoConstraint = constraints.is_object() && constraints.contains("video") ? constraints["video"] : none;
  vlm::log("getUserMedia audio: " + audioConstraint.dump() + " video: " + videoConstraint.dump());
  const bool audio = asksFor(audioConstraint);
  video = asksFor(videoConstraint);
  std::string facing;
  if (videoConstraint.is_object()) {
    // Only the two plain strings narrow the choice. Another string, or an object in this place,
    // leaves `facing` empty, and then every camera is listed.
    const Json mode = videoConstraint.value("facingMode", Json());
    if (mode == "user" || mode == "environment") facing = mode.get<std::string>();
  }

  Json answer = {{"id", vlm::randomUUID()}};
  if (video) {
    Json tracks = Json::array();
    for (const auto& device : devices) {
      if (device.kind != svc::MediaDeviceKind::Video) continue;
      const bool front = device.facing == svc::CameraFacing::Front;
      // Keeps a camera when being in front agrees with the request. For "environment", a front
      // camera gives true != false and is skipped. A camera of unknown facing counts as not in
      // front, so it passes and is described as the rear one.
      if (!facing.empty() && front != (facing == "user")) continue;
      tracks.push_back({{"id", vlm::randomUUID()}, {"kind", "video"}, {"description", front ? "frontcamera" : "rearcamera"}});
    }
    answer["videoTracks"] = tracks;
  }
  if (audio) {
    Json tracks = Json::array();
    for (const auto& device : devices)
      if (device.kind == svc::MediaDeviceKind::Audio)
        tracks.push_back({{"id", vlm::randomUUID()}, {"kind", "audio"}, {"description", device.typeName}});
    answer["audioTracks"] = tracks;
  }
  return answer;
}

void VLMMediaStream::getUserMedia(const VLMInvokedUrlCommand& command) {
  const Json constraints = command.argumentAtIndex(0);
  std::weak_ptr<VLMMediaStream> weak = std::static_pointer_cast<VLMMediaStream>(shared_from_this());
  answerWithDevices(command, [weak, constraints](const std::vector<svc::MediaDeviceDescription>& devices) {
    bool video = false;
    Json answer = userMedia(constraints, devices, video);
    // The builder is on the background runner here, so the member is set on the main thread, and
    // only if the plugin still exists. Code must not expect it to be updated by the time the
    // answer goes out.
    vlm::dispatchToMain([weak, video] {
      if (auto self = weak.lock()) self->video = video;
    });
    return VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK, std::move(answer));
  });
}
