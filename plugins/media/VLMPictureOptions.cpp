/*
 * Turns the loosely typed arguments of a picture command into bounded options, and computes the
 * drawing plans for turning, fitting and cropping a picture. Reading does not reject anything:
 * unusable numbers become values outside the known sets, and problem() then reports the bad
 * destination, encoding and media types and oversized targets. It should therefore be consulted
 * before the options are acted on. The geometry functions are independent of the options and of
 * each other, and touch no pixels.
 */
#include "plugins/media/VLMPictureOptions.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "platform/runtime/StringTruth.h"
#include "shell/VLMInvokedUrlCommand.h"

namespace {

// The single-precision values of π/2 and π the orientation correction turns by.
constexpr float kHalfPi = static_cast<float>(M_PI / 2);
constexpr float kPi = static_cast<float>(M_PI);

// A number argument: absent or null takes the default, a text or boolean is
// read by the platform's integer rule.
double numberArgument(const VLMInvokedUrlCommand& command, std::size_t index, double defaultValue) {
  const Json value = command.argumentAtIndex(index);
  if (value.is_null()) return defaultValue;
  if (value.is_number()) return value.get<double>();
  return static_cast<double>(vlm::platformIntegerValue(value));
}

// An unsigned option: negative values become UINT_MAX, which no table knows,
// so they are reported as unknown instead of wrapping onto a known value.
unsigned unsignedArgument(const VLMInvokedUrlCommand& command, std::size_t index, unsigned defaultValue) {
  const double value = numberArgument(command, index, defaultValue);
  // The negated comparison also catches NaN, which fails every comparison. Fractions are cut off,
  // so 1.9 is read as 1.
  if (!(value >= 0) || value > UINT_MAX) return UINT_MAX;
  return static_cast<unsigned>(value);
}

// NaN and values outside the int range become INT_MIN, which matches no named source type;
// converting them directly would be undefined behaviour.
int intArgument(const VLMInvokedUrlCommand& command, std::size_t index, int defaultValue) {
  const double value = numberArgument(command, index, defaultValue);
  if (!(value >= INT_MIN && value <= INT_MAX)) return INT_MIN;
  return static_cast<int>(value);
}

bool boolArgument(const VLMInvokedUrlCommand& command, std::size_t index) {
  return vlm::platformBoolValue(command.argumentAtIndex(index));
}

}  // namespace

VLMPictureOptions VLMPictureOptions::createFromTakePictureArguments(const VLMInvokedUrlCommand& command) {
  VLMPictureOptions options;
  const double quality = numberArgument(command, 0, 50);
  // NaN has to be handled first, because std::clamp would pass it through unchanged.
  options.quality = std::isnan(quality) ? 50 : std::clamp(quality, 0.0, 100.0);
  options.destinationType = unsignedArgument(command, 1, 1);
  options.sourceType = intArgument(command, 2, 1);
  const Json width = command.argumentAtIndex(3), height = command.argumentAtIndex(4);
  // A target size needs both sides. With only one given, the size keeps its default and
  // hasTargetSize() decides from that.
  if (!width.is_null() && !height.is_null()) {
    options.targetSize = {static_cast<float>(numberArgument(command, 3, 0)),
                          static_cast<float>(numberArgument(command, 4, 0))};
  }
  options.encodingType = unsignedArgument(command, 5, 0);
  options.mediaType = unsignedArgument(command, 6, 0);
  options.allowsEditing = boolArgument(command, 7);
  options.correctOrientation = boolArgument(command, 8);
  options.saveToPhotoAlbum = boolArgument(command, 9);
  options.popoverOptions = command.argumentAtIndex(10);
  options.cameraDirection = intArgument(command, 11, 0);
  options.cropToSize = false;
  return options;
}

// The type checks also catch the UINT_MAX that unsignedArgument stores for unusable input. The
// limits themselves are allowed: 16384 by 4096 is exactly 64 × 1024 × 1024 pixels and passes,
// while 16384 by 4097 is refused.
std::optional<std::string> VLMPictureOptions::problem() const {
  if (destinationType > 2) return "Unknown destination type";
  if (encodingType > 1) return "Unknown encoding type";
  if (mediaType > 2) return "Unknown media type";
  if (hasTargetSize() && (targetSize.width > kMaxTargetSide || targetSize.height > kMaxTargetSide ||
                          targetSize.width * targetSize.height > kMaxTargetPixels))
    return "The target size is too large (at most 16384 pixels a side and 64 megapixels)";
  return std::nullopt;
}

// A picture that is not edited, resized or turned is encoded at full quality if it comes from a
// library or if quality 100 was asked for. Quality 50 thus gives 1.0 for an untouched library
// picture but 0.5 for a camera one. A single positive target side is enough to count as resizing.
float VLMPictureOptions::jpegCompressionQuality() const {
  const bool asTaken = !allowsEditing && !(targetSize.width > 0) && !(targetSize.height > 0) && !correctOrientation &&
                       (static_cast<int>(quality) == 100 || sourceType != static_cast<int>(VLMPictureSourceType::Camera));
  return asTaken ? 1.0f : static_cast<float>(quality) / 100.0f;
}

int imageOrientationFromExif(int exifOrientation) {
  switch (exifOrientation) {
    case 3: return 1;  // down
    case 8: return 2;  // left
    case 6: return 3;  // right
    case 2: return 4;  // up, mirrored
    case 4: return 5;  // down, mirrored
    case 5: return 6;  // left, mirrored
    case 7: return 7;  // right, mirrored
    // Covers EXIF value 1 as well as values outside 1..8, all treated as upright.
    default: return 0;
  }
}

// The canvas keeps the displayed size, while the rectangle drawn into it is centred on the origin
// and has its sides swapped for quarter turns. A 3000 by 4000 picture with orientation 3 is drawn
// as 4000 by 3000 at (-2000, -1500), turned by π/2. Mirrored orientations take the default branch.
VLMImageDrawPlan imageCorrectedForCaptureOrientation(VLMSize size, int orientation) {
  VLMImageDrawPlan plan;
  plan.canvas = size;
  switch (orientation) {
    case 3: plan.angle = kHalfPi, plan.swapSides = true; break;
    case 2: plan.angle = -kHalfPi, plan.swapSides = true; break;
    case 1: plan.angle = kPi; break;
    default: break;
  }
  const float width = static_cast<float>(plan.swapSides ? size.height : size.width);
  const float height = static_cast<float>(plan.swapSides ? size.width : size.height);
  plan.width = width, plan.height = height;
  plan.x = -width / 2, plan.y = -height / 2;
  return plan;
}

std::optional<VLMImageDrawPlan> imageByScalingNotCroppingForSize(VLMSize size, VLMSize target) {
  VLMSize result = target;
  if (size != target) {
    // The smaller factor makes both sides fit: 4000 by 3000 into 1000 by 1000 scales by 0.25 to
    // 1000 by 750. The comparisons below keep rounding from pushing a side past the target.
    const double scale = std::min(target.width / size.width, target.height / size.height);
    result.width = size.width * scale < target.width ? size.width * scale : target.width;
    result.height = size.height * scale < target.height ? size.height * scale : target.height;
  }
  result = {std::trunc(result.width), std::trunc(result.height)};
  // Very elongated pictures can end here: 4000 by 10 into 100 by 100 gives a height of 0.25, which
  // truncates to 0.
  if (!(result.width >= 1 && result.height >= 1)) return std::nullopt;
  VLMImageDrawPlan plan;
  plan.canvas = result;
  plan.width = result.width, plan.height = result.height;
  return plan;
}

std::optional<VLMImageDrawPlan> imageByScalingAndCroppingForSize(VLMSize size, VLMSize target) {
  if (!(target.width >= 1 && target.height >= 1)) return std::nullopt;
  VLMImageDrawPlan plan;
  plan.canvas = target;
  plan.width = target.width, plan.height = target.height;
  if (size != target) {
    const double widthFactor = target.width / size.width, heightFactor = target.height / size.height;
    // The larger factor covers the whole canvas, and the overhang is split evenly by a negative
    // offset. For 4000 by 3000 into 1000 by 1000 the factors are 0.25 and 0.333, so the picture is
    // drawn about 1333 wide at x = -167.
    const double scale = std::max(widthFactor, heightFactor);
    plan.width = size.width * scale, plan.height = size.height * scale;
    if (widthFactor > heightFactor) plan.y = (target.height - plan.height) / 2;
    if (widthFactor < heightFactor) plan.x = (target.width - plan.width) / 2;
  }
  return plan;
}

std::string tempFileName(unsigned counter, const std::string& extension) {
  char number[16];
  std::snprintf(number, sizeof number, "%03u", counter);
  return std::string("vlm_photo_") + number + "." + extension;
}
