/*
 * Keeps a tree of views in which a parent shares ownership of its children and a child points back
 * weakly. Controllers load their view on first request and hang it in that tree, as a window's
 * content or over another controller's view. Changes made here to a list of children end in
 * subviewsReordered, where a backend restacks its widgets. The rest parses colours, reads picture
 * sizes from PNG headers and supplies default views that only hold state.
 */
#include "platform/ui/View.h"

#include <algorithm>
#include <fstream>

#include "platform/ui/ImageView.h"
#include "platform/ui/StatusBar.h"

namespace vlm::ui {

std::optional<Color> Color::fromHexString(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  double channels[3];
  for (int i = 0; i < 3; ++i) {
    const int high = hex(text[1 + 2 * i]), low = hex(text[2 + 2 * i]);
    if (high < 0 || low < 0) return std::nullopt;
    // "#ff8000" gives 255, 128 and 0, stored as 1, about 0.502 and 0.
    channels[i] = (high * 16 + low) / 255.0;
  }
  return Color{channels[0], channels[1], channels[2], 1};
}

void View::setFrame(Rect frame) {
  if (frame == frame_) return;
  frame_ = frame;
  const auto observers = frameObservers_;  // an observer may remove itself
  // Runs over the copy, so an observer removed by an earlier one still gets this call.
  for (const auto& [id, observer] : observers) observer();
}

int View::addFrameObserver(std::function<void()> observer) {
  // Numbers start at 1 and count up, so removing one does not free it for a later observer.
  frameObservers_.emplace_back(++nextFrameObserver_, std::move(observer));
  return nextFrameObserver_;
}

void View::removeFrameObserver(int id) {
  std::erase_if(frameObservers_, [id](const auto& entry) { return entry.first == id; });
}

void View::addSubview(const std::shared_ptr<View>& view) {
  if (!view || view.get() == this) return;
  // Also covers a view already in this one: it leaves its old place and is appended on top.
  if (auto old = view->superview()) {
    auto& siblings = old->subviews_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), view), siblings.end());
    old->subviewsReordered();
  }
  subviews_.push_back(view);
  view->superview_ = weak_from_this();
  subviewsReordered();
}

void View::removeFromSuperview() {
  auto parent = superview();
  if (!parent) return;
  // Keeps the view alive, since the parent's entry may be its last owner and superview_ is still
  // reset after the erase.
  auto self = shared_from_this();
  auto& siblings = parent->subviews_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
  superview_.reset();
  parent->subviewsReordered();
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view) {
  auto it = std::find(subviews_.begin(), subviews_.end(), view);
  if (it == subviews_.end()) return;
  // The first entry is the bottom: sending C back turns A, B, C into C, A, B.
  std::rotate(subviews_.begin(), it, it + 1);
  subviewsReordered();
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
  auto it = std::find(subviews_.begin(), subviews_.end(), view);
  if (it == subviews_.end()) return;
  std::rotate(it, it + 1, subviews_.end());
  subviewsReordered();
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  // Asks isViewLoaded first because view() would load a view just to remove it.
  if (root_ && root_->isViewLoaded()) root_->view()->removeFromSuperview();
  root_ = std::move(controller);
  if (!root_) return;
  auto content = root_->view();
  content->setFrame(bounds());
  content->setAutoresizes(true);
  addSubview(content);
}

std::shared_ptr<View> ViewController::view() {
  if (!view_) {
    // loadView has to set view_ before viewDidLoad runs; a view() call from there then returns it
    // instead of loading again.
    loadView();
    viewDidLoad();
  }
  return view_;
}

void ViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool animated) {
  if (!controller) return;
  auto container = view();
  auto presented = controller->view();
  presented->setFrame(container->bounds());
  presented->setAutoresizes(true);
  container->addSubview(presented);
  if (animated) {
    // Starts transparent so the quarter-second fade has somewhere to come from.
    presented->setAlpha(0);
    presented->animateAlpha(1, 0.25);
  }
  // Holds the controller for as long as it is presented.
  presented_.push_back(controller);
}

void ViewController::dismissViewController(const std::shared_ptr<ViewController>& controller, bool animated) {
  auto it = std::find(presented_.begin(), presented_.end(), controller);
  if (it == presented_.end()) return;
  if (controller->isViewLoaded()) controller->view()->removeFromSuperview();
  presented_.erase(it);
}

void ViewController::loadView() { view_ = factory_.makeView(factory_.mainScreenBounds()); }

std::shared_ptr<ImageView> ViewFactory::makeImageView(Rect frame) { return std::make_shared<ImageView>(frame); }

std::shared_ptr<ActivityIndicatorView> ViewFactory::makeActivityIndicator(ActivityIndicatorStyle style) {
  const double side = ActivityIndicatorView::sideFor(style);
  auto view = std::make_shared<ActivityIndicatorView>(Rect{0, 0, side, side});
  view->setStyle(style);
  return view;
}

StatusBar& ViewFactory::statusBar() {
  if (!statusBar_) {
    statusBar_ = std::make_shared<StatusBar>();
    // Starts at the screen's width, before an observer can be set, until a backend reports
    // another.
    statusBar_->setWidth(mainScreenBounds().width);
  }
  return *statusBar_;
}

std::optional<Size> pngImageSize(const std::string& path) {
  // The signature, then the IHDR chunk: length, "IHDR", width, height (big-endian).
  unsigned char head[24];
  std::ifstream in(path, std::ios::binary);
  // Fails for a file that cannot be opened as well as for one under 24 bytes.
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!std::equal(std::begin(kSignature), std::end(kSignature), head) || std::string(head + 12, head + 16) != "IHDR")
    return std::nullopt;
  auto word = [&](int at) {
    // Bytes 00 00 01 40 give 320; widening first keeps a high top byte out of a signed int's sign
    // bit.
    return (std::uint32_t(head[at]) << 24) | (std::uint32_t(head[at + 1]) << 16) | (std::uint32_t(head[at + 2]) << 8) |
           std::uint32_t(head[at + 3]);
  };
  return Size{static_cast<double>(word(16)), static_cast<double>(word(20))};
}

bool ImageView::setImageFile(const std::string& path) {
  const auto size = pngImageSize(path);
  if (!size) {
    // Drops the earlier picture too, so path and size never describe a file that failed to load.
    clearImage();
    return false;
  }
  setImage(path, *size);
  return true;
}

void ImageView::clearImage() { setImage(std::nullopt, {}); }

}  // namespace vlm::ui
