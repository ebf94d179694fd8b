/*
 * Presents the capture view for a page and routes what it produces back through one stored
 * callback id. A movie with sound first passes through the microphone permission; other requests
 * open the view directly. The receive methods have no command at hand, so `present` stores the id
 * before a view can open. This object owns the view and is also its host, so replacing, dismissing
 * and disposing all come down to resetting `view_`.
 */
#include "plugins/demo/CaptureDemo.h"

#include "platform/runtime/Bundle.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Sandbox.h"
#include "platform/services/DeviceServices.h"
#include "platform/services/PermissionStore.h"
#include "platform/ui/Application.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMInvokedUrlCommand.h"
#include "shell/VLMPluginResult.h"
#include "shell/VLMViewController.h"

namespace svc = vlm::services;

const VLMActionTable& CaptureDemo::actions() const {
  static const VLMActionTable table = VLMActionTable::of<CaptureDemo>({
      {"present", &CaptureDemo::present},
  });
  return table;
}

void CaptureDemo::present(const VLMInvokedUrlCommand& command) {
  auto controller = viewController();
  auto* device = controller ? controller->platform().services() : nullptr;
  if (!device) return;
  view_.reset();
  callbackId_ = command.callbackId();
  Options options;
  options.task = command.argumentAtIndex(0, "imageCapture", VLMArgumentClass::String).get<std::string>();
  options.time = command.argumentAtIndex(1, 0, VLMArgumentClass::Number).get<double>();
  options.audio = command.argumentAtIndex(2, false, VLMArgumentClass::Boolean).get<bool>();
  options.direction = command.argumentAtIndex(3, "", VLMArgumentClass::String).get<std::string>();
  // Only a movie with sound needs the permission: "imageCapture" with audio true opens at once,
  // and so does "mediaRecorder" with audio false.
  if (!options.audio || options.task != "mediaRecorder") return open(options);

  std::weak_ptr<CaptureDemo> weak = std::static_pointer_cast<CaptureDemo>(shared_from_this());
  device->permissions().request(
      "microphone",
      [weak](std::function<void(bool)> answer) {
        // The request still gets an answer when the plugin is gone by the time it would ask.
        if (auto self = weak.lock()) self->askMicrophone(std::move(answer));
        else answer(false);
      },
      [weak, options](svc::AuthorizationStatus status) mutable {
        auto self = weak.lock();
        if (!self) return;
        // A denial does not cancel the request: the view still opens, with sound off.
        options.audio = status != svc::AuthorizationStatus::Denied;
        self->open(options);
      });
}

void CaptureDemo::askMicrophone(std::function<void(bool)> answer) {
  askToAllow("\u201c" + vlm::Bundle::mainBundle().displayNameOrIdentifier() + "\u201d Would Like to Access the Microphone",
             "The page asks to record sound with its movies.", "Allow", "Don't Allow", std::move(answer));
}

void CaptureDemo::open(const Options& options) {
  // Looked up again, because `open` may run long after `present`, once the permission is settled.
  auto controller = viewController();
  auto* device = controller ? controller->platform().services() : nullptr;
  if (!device) return;
  view_ = std::make_unique<vlm::CameraViewController>(*this, device->camera(), vlm::Sandbox::library() + "/NoCloud");
  view_->setTask(options.task);
  view_->setTime(options.time);
  view_->setAudio(options.audio);
  view_->setCamDirection(options.direction);
  // The view calls this from inside its own handlers, so it goes on a later turn.
  std::weak_ptr<CaptureDemo> weak = std::static_pointer_cast<CaptureDemo>(shared_from_this());
  // The raw pointer is only compared, never followed, since the view may be gone when the later
  // turn runs.
  view_->setOnDismiss([weak, view = view_.get()] {
    vlm::dispatchToMain([weak, view] {
      if (auto self = weak.lock(); self && self->view_.get() == view) self->view_.reset();
    });
  });
  view_->present();
}

void CaptureDemo::dispose() {
  // The view was given this object as its host, so it goes before the base class disposes.
  view_.reset();
  VLMNamedPlugin::dispose();
}

void CaptureDemo::receiveImage(const svc::CaptureResult& picture) {
  if (auto delegate = commandDelegate())
    delegate->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsArrayBuffer(VLMCommandStatus::OK, picture.data),
                               callbackId_);
}

void CaptureDemo::receiveError(const std::string& message) {
  if (auto delegate = commandDelegate())
    delegate->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error, message),
                               callbackId_);
}

void CaptureDemo::sendPluginResult(const Json& message, bool keep) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  auto result = VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK, message);
  // With `keep` true the callback stays open for a later message, as between a movie's "recording"
  // and "inactive" states.
  result->setKeepCallbackAsBool(keep);
  delegate->sendPluginResult(result, callbackId_);
}
