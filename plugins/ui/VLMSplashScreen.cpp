/*
 * Puts a cover over the main view and takes it away in timed steps. Start-up, the page-load
 * notification and the page's commands all end in setVisible, which either builds the views or
 * runs a wait, a fade and then the removal. The timers' callbacks check the generation and the
 * destroyed flag before they touch a view. The image is chosen and placed again whenever the main
 * view's frame changes, for as long as the cover exists.
 */
#include "plugins/ui/VLMSplashScreen.h"

#include <chrono>

#include "platform/runtime/Bundle.h"
#include "platform/runtime/Log.h"
#include "platform/ui/ImageView.h"
#include "shell/VLMNotifications.h"
#include "shell/VLMViewController.h"
#include "shell/VelumPreferences.h"

namespace {

// The names are case-sensitive; a missing setting, one that is not a string or an unknown name
// gives the gray style.
vlm::ui::ActivityIndicatorStyle spinnerStyle(const Json& value) {
  const std::string name = value.is_string() ? value.get<std::string>() : "";
  if (name == "whiteLarge") return vlm::ui::ActivityIndicatorStyle::WhiteLarge;
  if (name == "white") return vlm::ui::ActivityIndicatorStyle::White;
  return vlm::ui::ActivityIndicatorStyle::Gray;
}

vlm::ui::Size sizeOf(const vlm::ui::Rect& rect) { return {rect.width, rect.height}; }

}  // namespace

const VLMActionTable& VLMSplashScreen::actions() const {
  static const VLMActionTable table =
      VLMActionTable::of<VLMSplashScreen>({{"show", &VLMSplashScreen::show}, {"hide", &VLMSplashScreen::hide}});
  return table;
}

void VLMSplashScreen::show(const VLMInvokedUrlCommand&) { setVisible(true); }

// Forced, so the command still works when page load has already set the state to hidden: it starts
// a new generation and a new wait, computed for a forced hide.
void VLMSplashScreen::hide(const VLMInvokedUrlCommand&) { setVisible(false, true); }

void VLMSplashScreen::pluginInitialize() {
  // The notification centre gets a weak pointer, so the observer does not keep the plugin alive.
  std::weak_ptr<VLMSplashScreen> weak = std::static_pointer_cast<VLMSplashScreen>(shared_from_this());
  keepObserver(vlm::NotificationCenter::defaultCenter().addObserver(VLMPageDidLoadNotification, nullptr,
                                                                    [weak](const vlm::Notification&) {
                                                                      if (auto self = weak.lock()) self->pageDidLoad();
                                                                    }));
  // The cover is drawn over the controller's launch view and takes its
  // timing over, so the two never disagree about what covers the page.
  if (auto controller = viewController()) controller->holdLaunchView(true);
  setVisible(true);
}

void VLMSplashScreen::dispose() {
  // Timers stop first, so that neither can start a fade or a removal while the views are being
  // taken down.
  waitTimer_.cancel();
  fadeTimer_.cancel();
  if (!destroyed_) destroyViews();
  if (auto controller = viewController()) controller->holdLaunchView(false);
  VLMPlugin::dispose();
}

void VLMSplashScreen::pageDidLoad() {
  auto controller = viewController();
  if (!controller) return;
  // With the setting off the cover stays up until the page sends hide.
  if (velumBoolSettingForKey(controller->settings(), "AutoHideSplashScreen", true)) setVisible(false);
}

void VLMSplashScreen::setVisible(bool visible, bool force) {
  if (visible == visible_ && !force) return;
  visible_ = visible;
  // For example, the show at start is generation 1 and the hide after page load 2; a show during
  // the wait makes it 3, and the hide's callback, holding 2, returns without effect.
  const unsigned generation = ++generation_;
  auto controller = viewController();
  if (!controller) return;
  const SplashTiming timing = splashTiming(controller->settings());

  if (visible) {
    waitTimer_.cancel();
    fadeTimer_.cancel();
    if (!imageView_) {
      createViews();
    } else {
      // Shown again while a hide was waiting or fading: back to full opacity.
      imageView_->setAlpha(1);
      if (activityView_) activityView_->setAlpha(1);
      if (auto launch = controller->launchView()) launch->setAlpha(1);
    }
    return;
  }
  // No timer is needed here. One left from an earlier hide holds an older generation and does
  // nothing.
  if (splashHidesAtOnce(timing)) {
    destroyViews();
    return;
  }
  const long long wait = splashWaitSeconds(timing, force);
  const double fadeSeconds = timing.fadeMilliseconds / 1000;
  std::weak_ptr<VLMSplashScreen> weak = std::static_pointer_cast<VLMSplashScreen>(shared_from_this());
  waitTimer_ = vlm::OneShotTimer(std::chrono::seconds(wait), [weak, generation, fadeSeconds] {
    auto self = weak.lock();
    if (!self || self->destroyed_ || self->generation_ != generation) return;
    self->hideViews(fadeSeconds);
    // The second timer runs as long as the alpha animation started just above, so the views go
    // away when they have faded out. It captures the same generation, which lets a show stop the
    // removal in mid-fade.
    self->fadeTimer_ = vlm::OneShotTimer(
        std::chrono::milliseconds(static_cast<long long>(fadeSeconds * 1000)), [weak, generation] {
          auto self = weak.lock();
          if (self && !self->destroyed_ && self->generation_ == generation) self->destroyViews();
        });
  });
}

std::shared_ptr<vlm::ui::View> VLMSplashScreen::mainView() const {
  auto controller = viewController();
  return controller ? controller->view() : nullptr;
}

void VLMSplashScreen::createViews() {
  auto controller = viewController();
  auto view = mainView();
  if (!controller || !view) return;
  const SplashDevice device = getCurrentDevice();
  // Other devices are held in their orientation while the cover is up; destroyViews gives the
  // controller its default back.
  controller->setEnabledAutorotation((device.iPad || device.iPhone6Plus) ? controller->shouldAutorotateDefaultValue()
                                                                          : false);

  auto& factory = controller->viewFactory();
  activityView_ = factory.makeActivityIndicator(spinnerStyle(velumSettingForKey(controller->settings(), "TopActivityIndicator")));
  view->setUserInteractionEnabled(false);
  const auto bounds = view->bounds();
  const auto spinner = activityView_->frame();
  // Centred by half sizes: in bounds 800 wide, a spinner 40 wide starts at 400 - 20 = 380.
  activityView_->setFrame(
      {bounds.width / 2 - spinner.width / 2, bounds.height / 2 - spinner.height / 2, spinner.width, spinner.height});
  activityView_->startAnimating();

  // The launch view is the cover's backdrop: it shows the background colour
  // wherever the image does not reach.
  if (auto launch = controller->launchView()) {
    // A previous removal left the launch view at alpha 0. It is raised before the image is added,
    // so the image lies above it and the spinner, added last, above both.
    launch->setAlpha(1);
    view->bringSubviewToFront(launch);
  }
  imageView_ = factory.makeImageView({});
  view->addSubview(imageView_);
  // The spinner object exists even when the setting keeps it off the screen, so the fade and the
  // removal need no case of their own for it.
  if (velumBoolSettingForKey(controller->settings(), "ShowSplashScreenSpinner", true)) view->addSubview(activityView_);

  std::weak_ptr<VLMSplashScreen> weak = std::static_pointer_cast<VLMSplashScreen>(shared_from_this());
  frameObserver_ = view->addFrameObserver([weak] {
    if (auto self = weak.lock()) self->updateImage();
  });
  // Remembers which view had its input switched off and holds the observer, so destroyViews can
  // undo both on that view without asking the controller.
  observedView_ = view;
  updateImage();
  // The timers' callbacks act only while this is false, so it is cleared once the views are in
  // place.
  destroyed_ = false;
}

// Only the alpha changes here; the views stay in the tree, and input stays off, until destroyViews
// runs.
void VLMSplashScreen::hideViews(double seconds) {
  if (imageView_) imageView_->animateAlpha(0, seconds);
  if (activityView_) activityView_->animateAlpha(0, seconds);
  if (auto controller = viewController())
    if (auto launch = controller->launchView()) launch->animateAlpha(0, seconds);
}

// Undoes createViews step by step. Each view and the controller is checked first, so it can run
// when nothing was built or when the controller is gone.
void VLMSplashScreen::destroyViews() {
  destroyed_ = true;
  auto controller = viewController();
  if (controller) {
    controller->setEnabledAutorotation(controller->shouldAutorotateDefaultValue());
    if (auto launch = controller->launchView()) launch->setAlpha(0);
  }
  if (imageView_) imageView_->removeFromSuperview();
  if (activityView_) {
    activityView_->stopAnimating();
    activityView_->removeFromSuperview();
  }
  imageView_.reset();
  activityView_.reset();
  // The next cover has a new image view. With the old name kept, updateImage would take the
  // picture for already loaded and leave that view empty.
  curImageName_.reset();
  if (auto view = observedView_.lock()) {
    view->setUserInteractionEnabled(true);
    view->removeFrameObserver(frameObserver_);
  }
  observedView_.reset();
  frameObserver_ = 0;
}

SplashDevice VLMSplashScreen::getCurrentDevice() const {
  // A desktop reports no idiom and draws at one point per pixel.
  const auto controller = viewController();
  // Without a controller the screen size is a default-constructed one.
  const vlm::ui::Size screen = controller ? sizeOf(controller->viewFactory().mainScreenBounds()) : vlm::ui::Size{};
  return splashDevice(DeviceIdiom::Unspecified, screen, 1);
}

bool VLMSplashScreen::isUsingVLMLaunchScreen() const {
  const Json name = vlm::Bundle::mainBundle().objectForInfoDictionaryKey("UILaunchStoryboardName");
  return name.is_string() && name.get<std::string>() == "VLMLaunchScreen";
}

// Runs once from createViews and again for each frame change of the main view, where another
// orientation or screen can call for another image.
void VLMSplashScreen::updateImage() {
  auto controller = viewController();
  if (!controller || !imageView_) return;
  const Json launchFile = vlm::Bundle::mainBundle().objectForInfoDictionaryKey("UILaunchImageFile");
  // The desktop's window is always upright.
  const std::string name = splashImageName(1, controller->supportedInterfaceOrientations(), getCurrentDevice(),
                                           launchFile.is_string() ? std::optional(launchFile.get<std::string>())
                                                                  : std::nullopt,
                                           isUsingVLMLaunchScreen());
  // An empty optional differs from any string, so the first call loads; later calls load only when
  // the name has changed.
  if (name != curImageName_) {
    const auto path = vlm::Bundle::mainBundle().pathForResource(name, "png");
    if (!path || !imageView_->setImageFile(*path)) imageView_->clearImage();
    // Kept even if loading failed, so a missing file is not looked up again at each resize, though
    // the warning below is logged each time.
    curImageName_ = name;
  }
  if (imageView_->imagePath()) {
    updateBounds();
  } else {
    vlm::log("WARNING: The splashscreen image named " + name + " was not found");
  }
}

void VLMSplashScreen::updateBounds() {
  auto controller = viewController();
  auto view = mainView();
  if (!controller || !view || !imageView_) return;
  if (isUsingVLMLaunchScreen()) {
    // The launch storyboard's picture fills the window.
    imageView_->setFrame(view->bounds());
    return;
  }
  // Otherwise the placement is computed from the image, view and screen sizes together.
  const auto placement = splashImagePlacement(imageView_->imageSize(), sizeOf(view->bounds()),
                                              sizeOf(controller->viewFactory().mainScreenBounds()),
                                              /*landscapeStatusBar=*/false, getCurrentDevice());
  imageView_->setFrame(placement.frame);
}
