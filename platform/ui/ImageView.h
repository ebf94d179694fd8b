#pragma once
// Views that show something of their own: a picture from a file, and a
// spinning activity indicator.
#include <optional>
#include <string>

#include "platform/ui/View.h"

namespace vlm::ui {

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// Width and height from a PNG file's header; nullopt when the file is not a PNG.
std::optional<Size> pngImageSize(const std::string& path);

// Shows a picture stretched over its frame.
class ImageView : public View {
 public:
  using View::View;
  // Shows the PNG at `path`; false (and no picture) when it cannot be read.
  virtual bool setImageFile(const std::string& path);
  virtual void clearImage();
  const std::optional<std::string>& imagePath() const { return path_; }
  // The picture's own size in points; zero without a picture.
  Size imageSize() const { return size_; }

 protected:
  void setImage(std::optional<std::string> path, Size size) {
    path_ = std::move(path);
    size_ = size;
  }

 private:
  std::optional<std::string> path_;
  Size size_;
};

class ActivityIndicatorView : public View {
 public:
  using Style = ActivityIndicatorStyle;
  // The indicator's own size for a style (points, square).
  static double sideFor(Style style) { return style == Style::WhiteLarge ? 37 : 20; }

  using View::View;
  Style style() const { return style_; }
  virtual void setStyle(Style style) { style_ = style; }
  bool isAnimating() const { return animating_; }
  virtual void startAnimating() { animating_ = true; }
  virtual void stopAnimating() { animating_ = false; }

 private:
  Style style_ = Style::Gray;
  bool animating_ = false;
};

}  // namespace vlm::ui
