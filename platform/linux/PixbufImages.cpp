/*
 * Turns encoded bytes into a GdkPixbuf held by an immutable picture, which can be redrawn or
 * encoded. Drawing never changes the source: it makes a new picture, so a caller chains decode,
 * draw and encode. The orientation tag found while decoding is only reported, not applied; drawn
 * pictures report 1, since their pixels already stand as the plan placed them.
 */
#include "platform/linux/PixbufImages.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <cstdlib>

#include "platform/linux/GObjectPtr.h"

namespace vlm::linux_backend {

namespace {

using vlm::services::ImageDrawPlan;
using vlm::services::ImageSize;

constexpr const char* kNotAPicture = "The file is not a picture";
constexpr const char* kTooLarge = "The picture is too large";

class PixbufPicture : public vlm::services::Picture {
 public:
  PixbufPicture(GObjectPtr<GdkPixbuf> pixbuf, int orientation) : pixbuf_(std::move(pixbuf)), orientation_(orientation) {}

  ImageSize pixelSize() const override {
    return {static_cast<double>(gdk_pixbuf_get_width(pixbuf_.get())),
            static_cast<double>(gdk_pixbuf_get_height(pixbuf_.get()))};
  }
  int exifOrientation() const override { return orientation_; }

  // A plan with an angle is handled by turned() alone, which ignores the plan's rectangle and
  // canvas. Otherwise the canvas size is cut to whole pixels, so 799.9 becomes 799.
  std::unique_ptr<vlm::services::Picture> draw(const ImageDrawPlan& plan) const override {
    GdkPixbuf* source = pixbuf_.get();
    if (plan.angle != 0) return turned(plan);
    const int width = static_cast<int>(plan.canvas.width), height = static_cast<int>(plan.canvas.height);
    // Written as !(x > 0) so that a NaN width or height is refused along with zero and negative
    // ones.
    if (width < 1 || height < 1 || !(plan.width > 0) || !(plan.height > 0)) return nullptr;
    const ImageSize size = pixelSize();
    GObjectPtr<GdkPixbuf> canvas;
    if (plan.x == 0 && plan.y == 0 && plan.width == width && plan.height == height) {
      canvas = adoptGObject(gdk_pixbuf_scale_simple(source, width, height, GDK_INTERP_BILINEAR));
    } else {
      // The canvas has alpha only when the source has it. gdk_pixbuf_new leaves the pixels
      // uninitialised, hence the fill before scaling.
      canvas = adoptGObject(gdk_pixbuf_new(GDK_COLORSPACE_RGB, gdk_pixbuf_get_has_alpha(source), 8, width, height));
      if (canvas) {
        gdk_pixbuf_fill(canvas.get(), 0);
        // The scale is the drawn size over the source size, and the offset counts in canvas pixels
        // after scaling. A source 4000 wide drawn 1000 wide at x = -100 has scale 0.25, so the
        // canvas starts at source column 400.
        gdk_pixbuf_scale(source, canvas.get(), 0, 0, width, height, plan.x, plan.y, plan.width / size.width,
                         plan.height / size.height, GDK_INTERP_BILINEAR);
      }
    }
    if (!canvas) return nullptr;
    return std::make_unique<PixbufPicture>(std::move(canvas), 1);
  }

  std::optional<Bytes> encodeJPEG(float quality, std::string& error) const override {
    // GdkPixbuf takes the JPEG quality as decimal text from 0 to 100: 0.85 gives "85" and 1.7 is
    // clamped to "100". The string must outlive the save() call, which receives only its pointer.
    const int percent = static_cast<int>(std::lround(std::clamp(quality, 0.0f, 1.0f) * 100));
    const std::string text = std::to_string(percent);
    return save("jpeg", {"quality"}, {text.c_str()}, error);
  }
  std::optional<Bytes> encodePNG(std::string& error) const override { return save("png", {}, {}, error); }

 private:
  // Quarter and half turns keep every pixel, so they are exact rotations of
  // the whole picture into the canvas of its displayed size.
  std::unique_ptr<vlm::services::Picture> turned(const ImageDrawPlan& plan) const {
    const double quarter = M_PI / 2;
    GdkPixbufRotation rotation;
    // The tolerance accepts rounded angles in radians, such as 1.5708 for a quarter turn. Positive
    // angles turn clockwise.
    if (std::abs(plan.angle - quarter) < 1e-3) {
      rotation = GDK_PIXBUF_ROTATE_CLOCKWISE;
    } else if (std::abs(plan.angle + quarter) < 1e-3) {
      rotation = GDK_PIXBUF_ROTATE_COUNTERCLOCKWISE;
    } else if (std::abs(std::abs(plan.angle) - M_PI) < 1e-3) {
      rotation = GDK_PIXBUF_ROTATE_UPSIDEDOWN;
    } else {
      // Any other angle cannot be done by an exact rotation, so the caller gets no picture.
      return nullptr;
    }
    auto rotated = adoptGObject(gdk_pixbuf_rotate_simple(pixbuf_.get(), rotation));
    if (!rotated) return nullptr;
    return std::make_unique<PixbufPicture>(std::move(rotated), 1);
  }

  std::optional<Bytes> save(const char* type, std::vector<const char*> keys, std::vector<const char*> values,
                            std::string& error) const {
    // GdkPixbuf reads option names and values as parallel arrays, each ended by a null pointer.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    GErrorHolder failure;
    if (!gdk_pixbuf_save_to_bufferv(pixbuf_.get(), &buffer, &size, type, const_cast<char**>(keys.data()),
                                    const_cast<char**>(values.data()), failure.out())) {
      error = failure.message();
      return std::nullopt;
    }
    // The encoded data is in memory allocated by GLib, so it is copied out and then released with
    // g_free.
    Bytes bytes(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return bytes;
  }

  GObjectPtr<GdkPixbuf> pixbuf_;
  int orientation_;
};

// Refuses a picture whose declared size is too large before the loader
// allocates its pixels: it is asked to load a 1×1 picture instead.
void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer tooLarge) {
  // Multiplying as double avoids int overflow: 65536 × 65536 does not fit in 32 bits.
  if (static_cast<double>(width) * height > vlm::services::Images::kMaxPixels) {
    *static_cast<bool*>(tooLarge) = true;
    gdk_pixbuf_loader_set_size(loader, 1, 1);
  }
}

}  // namespace

std::unique_ptr<vlm::services::Picture> PixbufImages::decode(const Bytes& data, std::string& error) {
  auto loader = adoptGObject(gdk_pixbuf_loader_new());
  bool tooLarge = false;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &tooLarge);
  GErrorHolder failure;
  const bool written = gdk_pixbuf_loader_write(loader.get(), data.data(), data.size(), failure.out());
  // A loader has to be closed before it is released, even after a failed write. In that case the
  // error is already set and must not be passed again.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? failure.out() : nullptr);
  // Tested first because the substituted 1×1 load can succeed and would otherwise be returned as
  // the picture.
  if (tooLarge) {
    error = kTooLarge;
    return nullptr;
  }
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!pixbuf) {
    error = kNotAPicture;
    return nullptr;
  }
  const char* orientation = gdk_pixbuf_get_option(pixbuf, "orientation");
  const int tag = orientation ? std::atoi(orientation) : 1;
  // The loader owns the pixbuf it returns, so the picture takes its own reference before the
  // loader goes. A missing, non-numeric or out-of-range tag counts as 1.
  return std::make_unique<PixbufPicture>(retainGObject(pixbuf), tag >= 1 && tag <= 8 ? tag : 1);
}

}  // namespace vlm::linux_backend
