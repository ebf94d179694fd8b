#pragma once
// The options of one `takePicture` command, read from its positional
// arguments, and the pure geometry the picture goes through: orientation
// correction, scaling to fit, scaling and cropping, and the JPEG quality rule.
// The pixels themselves are drawn by the platform's image service
// (platform/services/Images.h) from the plans computed here.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/runtime/Json.h"
#include "platform/services/Images.h"

class VLMInvokedUrlCommand;

enum class VLMDestinationType : unsigned { DataUrl = 0, FileUri = 1, NativeUri = 2 };
enum class VLMPictureSourceType : int { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };
enum class VLMEncodingType : unsigned { JPEG = 0, PNG = 1 };
enum class VLMMediaType : unsigned { Picture = 0, Video = 1, AllMedia = 2 };

using VLMSize = vlm::services::ImageSize;

struct VLMPictureOptions {
  bool allowsEditing = false;
  bool correctOrientation = false;
  bool saveToPhotoAlbum = false;
  bool popoverSupported = false;
  bool usesGeolocation = false;
  bool cropToSize = false;
  double quality = 50;  // clamped to 0..100
  unsigned destinationType = 1;
  int sourceType = 1;
  unsigned encodingType = 0;
  unsigned mediaType = 0;
  Json popoverOptions;
  int cameraDirection = 0;
  VLMSize targetSize;

  // A target side larger than this, or an area larger than kMaxTargetPixels,
  // is refused: the picture would not fit in memory.
  static constexpr double kMaxTargetSide = 16384;
  static constexpr double kMaxTargetPixels = 64.0 * 1024 * 1024;

  static VLMPictureOptions createFromTakePictureArguments(const VLMInvokedUrlCommand& command);

  bool hasTargetSize() const { return targetSize.width > 0 && targetSize.height > 0; }
  // The reason these options cannot be served, or nullopt.
  std::optional<std::string> problem() const;
  // The JPEG compression quality in 0..1 (see the encoding rule).
  float jpegCompressionQuality() const;
  bool isLibrarySource() const { return sourceType == 0 || sourceType == 2; }
};

using VLMImageDrawPlan = vlm::services::ImageDrawPlan;

// The platform's image orientation values (0 up, 1 down, 2 left, 3 right,
// 4..7 the mirrored ones) and the EXIF orientation tag (1..8) they come from.
int imageOrientationFromExif(int exifOrientation);

// The three image operations as plans. `size` is the picture's displayed size.
VLMImageDrawPlan imageCorrectedForCaptureOrientation(VLMSize size, int orientation);
// nullopt when the result would be empty (a side truncated to 0).
std::optional<VLMImageDrawPlan> imageByScalingNotCroppingForSize(VLMSize size, VLMSize target);
std::optional<VLMImageDrawPlan> imageByScalingAndCroppingForSize(VLMSize size, VLMSize target);

// Temporary picture names: "vlm_photo_" + counter (three digits at least) + "." + extension.
std::string tempFileName(unsigned counter, const std::string& extension);
