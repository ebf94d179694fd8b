/*
 * Takes a picture or picks one from the library and answers with image text, a file URL or a
 * library URL. takePicture() checks the options, source and permission, then authorized() and
 * open() bring up the view. captured() and picked() receive its result, and images go on to
 * processInBackground(), which orients, scales, encodes and delivers them. A camera JPEG may first
 * wait in awaitPosition() for a position. The command travels by value along this path, so each
 * result is answered to the callback it belongs to.
 */
#include "plugins/media/VLMCamera.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/runtime/Base64.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/PrivateFiles.h"
#include "platform/runtime/URL.h"
#include "platform/services/Camera.h"
#include "platform/services/DeviceServices.h"
#include "platform/services/Images.h"
#include "platform/services/LocationProvider.h"
#include "platform/services/PermissionStore.h"
#include "platform/services/PhotoLibrary.h"
#include "platform/ui/Application.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMInvokedUrlCommand.h"
#include "shell/VLMPluginResult.h"
#include "shell/VLMViewController.h"
#include "shell/VelumPreferences.h"

namespace svc = vlm::services;

namespace {

bool isCamera(int sourceType) { return sourceType == static_cast<int>(VLMPictureSourceType::Camera); }


// Camera JPEGs carry the capture's metadata, and a position, when the app
// asks for geolocated pictures.
bool wantsGeolocation(const VLMPictureOptions& options) {
  // All three conditions are needed: a camera picture encoded as PNG, or a JPEG from the library,
  // gets neither metadata nor a position wait.
  return options.usesGeolocation && isCamera(options.sourceType) &&
         options.encodingType == static_cast<unsigned>(VLMEncodingType::JPEG);
}

std::string extensionFor(const VLMPictureOptions& options) {
  // Anything other than PNG is named jpg, matching encodedPicture(), which encodes everything else
  // as JPEG.
  return options.encodingType == static_cast<unsigned>(VLMEncodingType::PNG) ? "png" : "jpg";
}

}  // namespace

const VLMActionTable& VLMCamera::actions() const {
  static const VLMActionTable table = VLMActionTable::of<VLMCamera>({
      {"takePicture", &VLMCamera::takePicture},
      {"cleanup", &VLMCamera::cleanup},
      {"repositionPopover", &VLMCamera::repositionPopover},
  });
  return table;
}

// Every source other than the camera counts as the photo library.
const char* VLMCamera::permissionForSource(int sourceType) { return isCamera(sourceType) ? "camera" : "photos"; }

svc::DeviceServices* VLMCamera::services() const {
  auto controller = viewController();
  return controller ? controller->platform().services() : nullptr;
}

// An OK without text is sent as a bare status, as cleanup() does. An error is sent as a string
// even when its text is empty.
void VLMCamera::send(const std::optional<std::string>& callbackId, VLMCommandStatus status, const std::string& message) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  delegate->sendPluginResult(message.empty() && status == VLMCommandStatus::OK
                                 ? VLMPluginResult::resultWithStatus(status)
                                 : VLMPluginResult::resultWithStatusMessageAsString(status, message),
                             callbackId);
}

// Dropping the waits also drops their handlers' targets, so a position that arrives later no
// longer continues a picture.
void VLMCamera::dispose() {
  if (auto* device = services()) device->camera().dismiss();
  positionWaits_.clear();
  VLMNamedPlugin::dispose();
}

void VLMCamera::takePicture(const VLMInvokedUrlCommand& command) {
  // Marks the command as pending until its view opens or it is refused.
  hasPendingOperation = true;
  Command pending{command.callbackId(), VLMPictureOptions::createFromTakePictureArguments(command)};
  auto controller = viewController();
  auto* device = services();
  if (!controller || !device) return;
  // Comes from the app's settings, not from the page's arguments, and is off unless the app turns
  // it on.
  pending.options.usesGeolocation = velumBoolSettingForKey(controller->settings(), "CameraUsesGeolocation", false);

  // Bad options are refused before the permission request, so the user is not asked on behalf of a
  // command that cannot run.
  if (auto problem = pending.options.problem()) {
    hasPendingOperation = false;
    return send(pending.callbackId, VLMCommandStatus::Error, *problem);
  }
  const int source = pending.options.sourceType;
  // Only 0, 1 and 2 are sources, so -1 and 3 are refused. Whether a camera exists matters only
  // when the camera is the source.
  if (source < 0 || source > 2 || (isCamera(source) && !device->camera().isCameraAvailable())) {
    vlm::log("Camera.getPicture: source type " + std::to_string(static_cast<unsigned long>(source)) +
             " not available.");
    hasPendingOperation = false;
    return send(pending.callbackId, VLMCommandStatus::Error, kNoCamera);
  }

  const std::string permission = permissionForSource(source);
  std::weak_ptr<VLMCamera> weak = std::static_pointer_cast<VLMCamera>(shared_from_this());
  // The first callback puts the question to the user, the second continues with the outcome. The
  // command moves into the second one, so pending must not be used after this call.
  device->permissions().request(
      permission,
      [weak, permission](std::function<void(bool)> answer) {
        if (auto self = weak.lock()) self->askPermission(permission, std::move(answer));
        else answer(false);
      },
      [weak, pending = std::move(pending)](svc::AuthorizationStatus status) mutable {
        auto self = weak.lock();
        if (!self) return;
        if (status == svc::AuthorizationStatus::Denied) {
          self->hasPendingOperation = false;
          return self->send(pending.callbackId, VLMCommandStatus::Error,
                            isCamera(pending.options.sourceType) ? kNoCameraAccess : kNoAssetsAccess);
        }
        self->authorized(std::move(pending));
      });
}

void VLMCamera::askPermission(const std::string& permission, std::function<void(bool)> answer) {
  const bool camera = permission == "camera";
  askToAllow("\u201c" + vlm::Bundle::mainBundle().displayNameOrIdentifier() + "\u201d Would Like to Access " + (camera ? "the Camera" : "Your Photos"),
             camera ? "The page asks to take pictures with your camera."
                    : "The page asks to choose pictures and videos from your photo library.",
             "Allow", "Don't Allow", std::move(answer));
}

void VLMCamera::authorized(Command command) {
  auto* device = services();
  if (!device) return;
  if (!isCamera(command.options.sourceType)) {
    // The photo library keeps an authorization status of its own, which can refuse access even
    // after the permission store has allowed it.
    const auto status = device->photoLibrary().authorizationStatus();
    if (status == svc::PhotoAuthorizationStatus::Denied || status == svc::PhotoAuthorizationStatus::Restricted) {
      hasPendingOperation = false;
      return send(command.callbackId, VLMCommandStatus::Error, kNoAssetsAccess);
    }
  }
  // A new command replaces an open view; the command that opened it is
  // answered as cancelled before the new one opens.
  device->camera().dismiss();
  open(std::move(command));
}

// Shows the camera or the library picker for a command that has passed the checks. The callbacks
// hold their own copy of the command, because open_ may belong to a later one when they run.
void VLMCamera::open(Command command) {
  auto* device = services();
  std::weak_ptr<VLMCamera> weak = std::static_pointer_cast<VLMCamera>(shared_from_this());
  open_ = command;
  hasPendingOperation = false;  // the view is on screen
  if (isCamera(command.options.sourceType)) {
    svc::CaptureRequest request;
    // Only a direction of 1 selects the front camera; other values leave the request on the
    // default one.
    request.frontCamera = command.options.cameraDirection == 1;
    device->camera().takePicture(request, [weak, command](svc::CaptureResult result) {
      if (auto self = weak.lock()) self->captured(command, std::move(result));
    });
  } else {
    device->camera().pickFromLibrary(command.options.mediaType, [weak, command](svc::LibraryPick pick) {
      if (auto self = weak.lock()) self->picked(command, std::move(pick));
    });
  }
}

void VLMCamera::captured(const Command& command, svc::CaptureResult result) {
  // Comparing callback ids keeps a late result of a replaced command from clearing the entry of
  // the view that is open now.
  if (open_ && open_->callbackId == command.callbackId) open_.reset();
  switch (result.outcome) {
    case svc::CaptureOutcome::Cancelled:
      return send(command.callbackId, VLMCommandStatus::Error, kNoImageSelected);
    case svc::CaptureOutcome::Failed:
      return send(command.callbackId, VLMCommandStatus::Error, result.error);
    case svc::CaptureOutcome::Taken:
      break;
  }
  // Without geolocation the picture is processed at once, with no delay for a position.
  if (!wantsGeolocation(command.options))
    return processInBackground(command, std::move(result.data), std::nullopt, std::move(result.metadata));
  std::weak_ptr<VLMCamera> weak = std::static_pointer_cast<VLMCamera>(shared_from_this());
  // The picture and its metadata move into the continuation and wait there. If no position is
  // found they go on without one, so a missing fix never costs the user the picture.
  awaitPosition([weak, command, data = std::move(result.data),
                 metadata = std::move(result.metadata)](std::optional<svc::LocationFix> fix) mutable {
    auto self = weak.lock();
    if (!self) return;
    if (fix) {
      // A capture without metadata needs an empty object first, so that the position has somewhere
      // to go.
      if (!metadata.is_object()) metadata = Json::object();
      metadata["{GPS}"] = gpsDictionary(*fix);
    }
    self->processInBackground(command, std::move(data), std::nullopt, std::move(metadata));
  });
}

// One picture's wait for a position. positionWaits_ owns it and the handlers refer to it weakly,
// so the stream and timer it holds do not keep it alive. An empty `then` means that it has been
// answered.
struct VLMCamera::PositionWait {
  std::unique_ptr<svc::LocationUpdates> updates;
  vlm::OneShotTimer timer;
  std::function<void(std::optional<svc::LocationFix>)> then;
};

// Calls `then` with the first usable fix, or with nothing when the services are off, the provider
// fails or the time runs out. With the services off the call happens before this method returns.
void VLMCamera::awaitPosition(std::function<void(std::optional<svc::LocationFix>)> then) {
  auto* device = services();
  if (!device || !device->location().locationServicesEnabled()) return then(std::nullopt);
  auto wait = std::make_shared<PositionWait>();
  wait->then = std::move(then);
  positionWaits_.push_back(wait);
  std::weak_ptr<VLMCamera> weakSelf = std::static_pointer_cast<VLMCamera>(shared_from_this());
  std::weak_ptr<PositionWait> weakWait = wait;
  // Answers once; the updates end on a later turn, never inside their own handler.
  auto finish = [weakSelf, weakWait](std::optional<svc::LocationFix> fix) {
    auto wait = weakWait.lock();
    if (!wait || !wait->then) return;
    // Emptied before it is called, so a fix, a failure and the timer can all arrive and only the
    // first one counts.
    auto then = std::exchange(wait->then, nullptr);
    wait->timer.cancel();
    // The queued task holds the wait, which keeps the stream alive until the handler now running
    // has returned.
    vlm::dispatchToMain([weakSelf, wait] {
      if (auto self = weakSelf.lock()) std::erase(self->positionWaits_, wait);
    });
    then(std::move(fix));
  };
  svc::LocationProvider::Handlers handlers;
  handlers.location = [finish](const svc::LocationFix& fix) {
    // A fix with a problem is skipped and the wait goes on for a better one until the timer ends
    // it.
    if (!svc::locationFixProblem(fix)) finish(fix);
  };
  handlers.failure = [finish](const svc::LocationFailure& failure) {
    // "No fix for now" may still turn into one before the time limit.
    if (failure.kind != svc::LocationFailure::Kind::Unknown) finish(std::nullopt);
  };
  // Set before the updates start, so an answer given during startUpdates() already finds the timer
  // to cancel.
  wait->timer = vlm::OneShotTimer(std::chrono::milliseconds(kPositionWaitMilliseconds), [finish] { finish(std::nullopt); });
  wait->updates = device->location().startUpdates({}, std::move(handlers));
}

Json VLMCamera::gpsDictionary(const svc::LocationFix& fix) {
  Json gps = {{"Latitude", std::abs(fix.latitude)},   {"LatitudeRef", fix.latitude < 0 ? "S" : "N"},
              {"Longitude", std::abs(fix.longitude)}, {"LongitudeRef", fix.longitude < 0 ? "W" : "E"}};
  // A negative accuracy leaves the altitude out. Otherwise -12 metres is stored as 12 with
  // reference 1.
  if (fix.altitudeAccuracy >= 0) {
    gps["Altitude"] = std::abs(fix.altitude);
    gps["AltitudeRef"] = fix.altitude < 0 ? 1 : 0;  // below sea level
  }
  if (fix.speed >= 0) {
    // Metres per second become kilometres per hour, which "K" stands for: 10 is stored as 36. A
    // negative speed is left out.
    gps["Speed"] = fix.speed * 3.6;
    gps["SpeedRef"] = "K";
  }
  if (fix.heading >= 0) {
    gps["ImgDirection"] = fix.heading;
    gps["ImgDirectionRef"] = "T";  // true north
  }
  // Whole seconds give the calendar fields and the fraction is added back to the seconds: a
  // timestamp of 5.25 gives "00:00:05.250000". The width of 9 pads seconds below ten with a zero.
  const double seconds = std::floor(fix.timestamp);
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm utc{};
  // The fields are taken in UTC, so the device's time zone does not affect them. If the conversion
  // fails, both stamps are left out.
  if (gmtime_r(&when, &utc)) {
    char date[16], time[32];
    std::strftime(date, sizeof date, "%Y:%m:%d", &utc);
    std::snprintf(time, sizeof time, "%02d:%02d:%09.6f", utc.tm_hour, utc.tm_min,
                  utc.tm_sec + (fix.timestamp - seconds));
    gps["DateStamp"] = date;
    gps["TimeStamp"] = time;
  }
  return gps;
}

// Handles what the library picker returned. A cancel or failure is answered as an error, a video
// as the file URL of its path, and only pictures go on to be processed.
void VLMCamera::picked(const Command& command, svc::LibraryPick pick) {
  if (open_ && open_->callbackId == command.callbackId) open_.reset();
  if (pick.outcome == svc::CaptureOutcome::Cancelled)
    return send(command.callbackId, VLMCommandStatus::Error, kNoImageSelected);
  if (pick.outcome == svc::CaptureOutcome::Failed) return send(command.callbackId, VLMCommandStatus::Error, pick.error);
  // The size, encoding and destination options are not applied to a video.
  if (pick.kind == svc::PickedMediaKind::Video)
    return send(command.callbackId, VLMCommandStatus::OK, vlm::URL::fileURLWithPath(pick.path).absoluteString());
  auto delegate = commandDelegate();
  if (!delegate) return;
  std::weak_ptr<VLMCamera> weak = std::static_pointer_cast<VLMCamera>(shared_from_this());
  // Reading the whole file could block for long, so it happens in the background.
  delegate->runInBackground([weak, command, pick = std::move(pick)] {
    auto self = weak.lock();
    if (!self) return;
    std::string error;
    auto bytes = vlm::readWholeFile(pick.path, error);
    if (!bytes) return self->send(command.callbackId, VLMCommandStatus::IOException, error);
    self->processInBackground(command, std::move(*bytes),
                              pick.referenceURL.empty() ? std::nullopt : std::optional(pick.referenceURL));
  });
}

// Decodes, turns upright, scales and encodes, in that order, so that the target size applies to
// the picture as it is seen. Returns nullopt with `error` filled by the failing step when decoding
// or encoding fails.
std::optional<Bytes> VLMCamera::encodedPicture(svc::Images& images, const Bytes& data, const VLMPictureOptions& options,
                                               std::string& error) {
  auto picture = images.decode(data, error);
  if (!picture) return std::nullopt;
  if (options.correctOrientation) {
    const int orientation = imageOrientationFromExif(picture->exifOrientation());
    VLMSize size = picture->pixelSize();
    // These two orientations swap the sides before the drawing is planned: a stored 4000 x 3000 is
    // passed on as 3000 x 4000.
    if (orientation == 2 || orientation == 3) size = {size.height, size.width};
    // If the corrected drawing cannot be made, the picture continues in its stored orientation.
    if (auto upright = picture->draw(imageCorrectedForCaptureOrientation(size, orientation))) picture = std::move(upright);
  }
  if (options.hasTargetSize()) {
    const VLMSize size = picture->pixelSize();
    // Cropping and fitting are planned from the size after the orientation step, which is why it
    // is read again here.
    const auto plan = options.cropToSize ? imageByScalingAndCroppingForSize(size, options.targetSize)
                                         : imageByScalingNotCroppingForSize(size, options.targetSize);
    // Either no plan or a failed drawing leaves scaled null; the picture is then encoded at its
    // present size and the command still succeeds.
    auto scaled = plan ? picture->draw(*plan) : nullptr;
    if (scaled) {
      picture = std::move(scaled);
    } else {
      vlm::log("could not scale image");
    }
  }
  if (options.encodingType == static_cast<unsigned>(VLMEncodingType::PNG)) return picture->encodePNG(error);
  // Quality applies only to JPEG; the PNG branch above has no such setting.
  return picture->encodeJPEG(options.jpegCompressionQuality(), error);
}

// Encodes a picture away from the calling thread and delivers it to the destination the page
// chose. referenceURL is set only for library items that have one, metadata only for camera
// pictures.
void VLMCamera::processInBackground(const Command& command, Bytes data, std::optional<std::string> referenceURL,
                                    Json metadata) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  std::weak_ptr<VLMCamera> weak = std::static_pointer_cast<VLMCamera>(shared_from_this());
  std::weak_ptr<VLMCommandDelegate> weakDelegate = delegate;
  delegate->runInBackground([weak, weakDelegate, command, data = std::move(data), referenceURL,
                             metadata = std::move(metadata)] {
    // Plugin and delegate are looked up again when the work runs, since either may have gone in
    // the meantime; the command then ends without an answer.
    auto self = weak.lock();
    auto delegate = weakDelegate.lock();
    auto* device = self ? self->services() : nullptr;
    if (!device || !delegate) return;
    const VLMPictureOptions& options = command.options;
    auto transformed = [&](const std::string& text) {
      const auto url = vlm::URL::parse(text);
      // Text that does not parse as a URL, or an app without a transformer, leaves the address
      // unchanged.
      if (!url || !delegate->urlTransformer()) return text;
      return delegate->urlTransformer()(*url).absoluteString();
    };
    // A picked library item named by URL is answered as it is.
    if (options.destinationType == static_cast<unsigned>(VLMDestinationType::NativeUri) && referenceURL)
      return self->send(command.callbackId, VLMCommandStatus::OK, transformed(*referenceURL));

    std::string error;
    auto encoded = encodedPicture(device->images(), data, options, error);
    if (!encoded) return self->send(command.callbackId, VLMCommandStatus::Error, error);
    // The capture's metadata (with the position found for it, if any) goes
    // into camera JPEGs when the app asks for geolocated pictures.
    if (wantsGeolocation(options) && metadata.is_object() && !metadata.empty()) {
      // A failure here is only logged, and the encoded JPEG is delivered without the metadata.
      if (auto tagged = device->images().writeMetadata(*encoded, metadata, error)) {
        encoded = std::move(tagged);
      } else {
        vlm::log("Camera: the capture metadata could not be written: " + error);
      }
    }
    const std::string extension = extensionFor(options);

    if (options.destinationType == static_cast<unsigned>(VLMDestinationType::NativeUri)) {
      svc::PhotoLibraryError saveError;
      // The new library item is the answer itself, so this branch returns before saveToPhotoAlbum
      // is looked at and the picture is not saved twice.
      const auto item = device->photoLibrary().save(*encoded, extension, saveError);
      if (!item) return self->send(command.callbackId, VLMCommandStatus::IOException, saveError.localizedDescription);
      return self->send(command.callbackId, VLMCommandStatus::OK, transformed(item->url()));
    }
    // Runs before the answer for both remaining destinations, image text and temporary file.
    if (options.saveToPhotoAlbum) {
      svc::PhotoLibraryError ignored;  // the album copy's outcome is not reported
      device->photoLibrary().save(*encoded, extension, ignored);
    }
    if (options.destinationType == static_cast<unsigned>(VLMDestinationType::DataUrl))
      return self->send(command.callbackId, VLMCommandStatus::OK, vlm::base64Encode(*encoded));

    // Any destination other than the library URL or image text ends up as a file in the temporary
    // folder, the same one that cleanup() empties.
    const std::string folder = vlm::privateTemporaryFolder(kTemporaryFolder);
    if (folder.empty())
      return self->send(command.callbackId, VLMCommandStatus::IOException, "The temporary folder cannot be made");
    // The extension passed to the name must match the encoding chosen in encodedPicture(), which
    // extensionFor() takes care of.
    const std::string path = vlm::writeNewFile(
        folder, [&](unsigned counter) { return tempFileName(counter, extension); }, *encoded, error);
    if (path.empty()) return self->send(command.callbackId, VLMCommandStatus::IOException, error);
    self->send(command.callbackId, VLMCommandStatus::OK, transformed(vlm::URL::fileURLWithPath(path).absoluteString()));
  });
}

// Removes the temporary pictures in the background, so URLs handed out earlier for them stop
// working.
void VLMCamera::cleanup(const VLMInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  std::weak_ptr<VLMCamera> weak = std::static_pointer_cast<VLMCamera>(shared_from_this());
  delegate->runInBackground([weak, callbackId = command.callbackId()] {
    auto self = weak.lock();
    if (!self) return;
    const std::string folder = vlm::privateTemporaryFolder(kTemporaryFolder);
    // Without a folder the list of failures is simply empty, and the page gets an OK. The decltype
    // gives both branches the same type.
    const auto failed = folder.empty() ? decltype(vlm::removeFilesWithPrefix("", "")){}
                                       : vlm::removeFilesWithPrefix(folder, kTemporaryPrefix);
    // Each failed path goes to the log with its reason, while the page gets one general error even
    // if other files were deleted.
    for (const auto& [path, reason] : failed) vlm::log("Failed to delete: " + path + " (error: " + reason + ")");
    if (failed.empty()) return self->send(callbackId, VLMCommandStatus::OK, "");
    self->send(callbackId, VLMCommandStatus::IOException, kCleanupFailed);
  });
}
