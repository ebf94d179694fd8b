#pragma once
// The splash screen (service "SplashScreen"): covers the main view with the
// launch image and a spinner from the plugin's start until the first page
// has loaded, then fades the cover away. The page can show it again and hide
// it. While the cover is up the main view takes no input and the controller
// does not rotate.
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/MainLoop.h"
#include "plugins/ui/SplashScreenFigures.h"
#include "shell/VLMPlugin.h"

namespace vlm::ui {
class ActivityIndicatorView;
class ImageView;
class View;
}  // namespace vlm::ui

class VLMSplashScreen : public VLMNamedPlugin<VLMSplashScreen> {
 public:
  static constexpr const char* kClassName = "VLMSplashScreen";
  const VLMActionTable& actions() const override;

  void show(const VLMInvokedUrlCommand& command);
  void hide(const VLMInvokedUrlCommand& command);

  void pluginInitialize() override;
  void dispose() override;
  void pageDidLoad();
  void setVisible(bool visible) { setVisible(visible, false); }
  void setVisible(bool visible, bool force);

  // For tests and the page's own checks.
  bool visible() const { return visible_; }
  bool destroyed() const { return destroyed_; }
  std::shared_ptr<vlm::ui::ImageView> imageView() const { return imageView_; }
  std::shared_ptr<vlm::ui::ActivityIndicatorView> activityView() const { return activityView_; }
  const std::optional<std::string>& currentImageName() const { return curImageName_; }

  SplashDevice getCurrentDevice() const;
  bool isUsingVLMLaunchScreen() const;

 private:
  void createViews();
  void hideViews(double seconds);
  void destroyViews();
  void updateImage();
  void updateBounds();
  std::shared_ptr<vlm::ui::View> mainView() const;

  std::shared_ptr<vlm::ui::ActivityIndicatorView> activityView_;
  std::shared_ptr<vlm::ui::ImageView> imageView_;
  std::optional<std::string> curImageName_;
  bool visible_ = false;
  bool destroyed_ = true;

  // Each change of visibility starts a new generation; a wait or a fade
  // started for an older one does nothing when it ends, so a show during a
  // hide's wait is not undone by it.
  unsigned generation_ = 0;
  vlm::OneShotTimer waitTimer_;
  vlm::OneShotTimer fadeTimer_;
  int frameObserver_ = 0;
  std::weak_ptr<vlm::ui::View> observedView_;
};
