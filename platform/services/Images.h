#pragma once
// Decoding, drawing and encoding pictures. The shell decides the geometry
// (ImageDrawPlan, computed by the camera's pure functions); the backend draws
// the pixels (GdkPixbuf on both the desktop and the simulated device).
// Every operation is safe from any thread; none touches a widget.
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Json.h"

namespace vlm::services {

struct ImageSize {
  double width = 0;
  double height = 0;
  bool operator==(const ImageSize&) const = default;
};

// A canvas of `canvas` size with the picture drawn into the rectangle
// (x, y, width, height), after a turn by `angle` (radians, clockwise on
// screen) about the canvas centre. A turn other than 0 draws the whole
// picture centred, with its sides swapped when `swapSides`.
struct ImageDrawPlan {
  ImageSize canvas;
  double x = 0, y = 0, width = 0, height = 0;
  float angle = 0;
  bool swapSides = false;
};

class Picture {
 public:
  virtual ~Picture() = default;
  // The stored pixel size, before any orientation.
  virtual ImageSize pixelSize() const = 0;
  // The EXIF orientation tag of the source (1 when it had none).
  virtual int exifOrientation() const = 0;
  // A new picture drawn by the plan; nullptr when it cannot be made.
  virtual std::unique_ptr<Picture> draw(const ImageDrawPlan& plan) const = 0;
  // quality 0..1. nullopt with `error` when encoding fails.
  virtual std::optional<Bytes> encodeJPEG(float quality, std::string& error) const = 0;
  virtual std::optional<Bytes> encodePNG(std::string& error) const = 0;
};

class Images {
 public:
  // Pictures with more pixels than this are refused before their pixels are
  // allocated.
  static constexpr double kMaxPixels = 100.0 * 1000 * 1000;

  virtual ~Images() = default;
  // nullptr with `error` ("The file is not a picture", "The picture is too
  // large") when the bytes cannot be decoded.
  virtual std::unique_ptr<Picture> decode(const Bytes& data, std::string& error) = 0;
  // The JPEG with `metadata` (the image I/O shape: "{TIFF}", "{Exif}" and
  // "{GPS}" dictionaries keyed by property name) merged into its EXIF; the
  // pixels are kept as they are. nullopt with `error` when it cannot be written.
  virtual std::optional<Bytes> writeMetadata(const Bytes& jpeg, const Json& metadata, std::string& error) = 0;
};

}  // namespace vlm::services
