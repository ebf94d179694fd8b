#include "platform/ui/View.h"

#include <algorithm>

namespace vlm::ui {

void View::addSubview(const std::shared_ptr<View>& view) {
  if (!view || view.get() == this) return;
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
  auto self = shared_from_this();
  auto& siblings = parent->subviews_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
  superview_.reset();
  parent->subviewsReordered();
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view) {
  auto it = std::find(subviews_.begin(), subviews_.end(), view);
  if (it == subviews_.end()) return;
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
    presented->setAlpha(0);
    presented->animateAlpha(1, 0.25);
  }
  presented_.push_back(controller);
}

void ViewController::dismissViewController(const std::shared_ptr<ViewController>& controller, bool animated) {
  auto it = std::find(presented_.begin(), presented_.end(), controller);
  if (it == presented_.end()) return;
  if (controller->isViewLoaded()) controller->view()->removeFromSuperview();
  presented_.erase(it);
}

void ViewController::loadView() { view_ = factory_.makeView(factory_.mainScreenBounds()); }

}  // namespace vlm::ui
