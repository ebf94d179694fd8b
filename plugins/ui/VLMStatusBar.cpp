/*
 * Applies the page's commands and the preferences to the window's status bar, and keeps the web
 * view and a coloured strip in line with it. Commands and bar events change a few remembered
 * values (overlay, colour, callback id), and resizeWebView then derives the frames from them.
 * pluginInitialize subscribes to the bar and applies the colour and style preferences; the overlay
 * preference waits for _ready, which also supplies the callback for events. dispose ends the
 * subscription and removes the strip.
 */
#include "plugins/ui/VLMStatusBar.h"

#include <chrono>

#include "platform/runtime/Bundle.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/StringTruth.h"
#include "plugins/ui/StatusBarFigures.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMNotifications.h"
#include "shell/VLMPluginResult.h"
#include "shell/VLMViewController.h"
#include "shell/VelumPreferences.h"

using vlm::ui::StatusBarStyle;

namespace {
// The strip's colour until the page or the preferences choose one.
constexpr vlm::ui::Color kDefaultStripColor{1, 1, 1, 1};
}  // namespace

const VLMActionTable& VLMStatusBar::actions() const {
  // Built on the first call and shared by all instances; the keys are the action names and must
  // match what the page sends.
  static const VLMActionTable table = VLMActionTable::of<VLMStatusBar>({
      {"_ready", &VLMStatusBar::_ready},
      {"overlaysWebView", &VLMStatusBar::overlaysWebView},
      {"styleDefault", &VLMStatusBar::styleDefault},
      {"styleLightContent", &VLMStatusBar::styleLightContent},
      {"styleBlackTranslucent", &VLMStatusBar::styleBlackTranslucent},
      {"styleBlackOpaque", &VLMStatusBar::styleBlackOpaque},
      {"backgroundColorByName", &VLMStatusBar::backgroundColorByName},
      {"backgroundColorByHexString", &VLMStatusBar::backgroundColorByHexString},
      {"hide", &VLMStatusBar::hide},
      {"show", &VLMStatusBar::show},
  });
  return table;
}

// Null without a controller, so callers test the pointer. It is fetched on each call and not
// stored, because it belongs to the controller's view factory.
vlm::ui::StatusBar* VLMStatusBar::statusBar() const {
  auto controller = viewController();
  return controller ? &controller->viewFactory().statusBar() : nullptr;
}

// Null JSON stands for both an unset key and a missing controller; callers then keep their present
// value.
Json VLMStatusBar::settingForKey(const std::string& key) const {
  auto controller = viewController();
  return controller ? velumSettingForKey(controller->settings(), key) : Json();
}

void VLMStatusBar::pluginInitialize() {
  const Json based = vlm::Bundle::mainBundle().objectForInfoDictionaryKey("UIViewControllerBasedStatusBarAppearance");
  // A missing key counts as true.
  uiviewControllerBasedStatusBarAppearance_ = based.is_null() || vlm::platformBoolValue(based);

  std::weak_ptr<VLMStatusBar> weak = std::static_pointer_cast<VLMStatusBar>(shared_from_this());
  if (auto* bar = statusBar()) {
    // The callbacks hold weak pointers, so the bar does not keep the plugin alive. The bar reports
    // "hidden", the page is told "visible", hence the negation.
    bar->setObserver({
        [weak](bool hidden) {
          if (auto self = weak.lock()) self->updateIsVisible(!hidden);
        },
        [weak] {
          if (auto self = weak.lock()) self->statusBarDidChangeFrame();
        },
        [weak] {
          if (auto self = weak.lock()) self->fireTappedEvent();
        },
    });
  }
  keepObserver(vlm::NotificationCenter::defaultCenter().addObserver(VLMViewWillAppearNotification, nullptr,
                                                                    [weak](const vlm::Notification&) {
                                                                      if (auto self = weak.lock()) self->resizeWebView();
                                                                    }));

  statusBarOverlaysWebView_ = true;
  // The strip is made here but not added to any parent, since the overlay is on. Making it before
  // the colour preference is read gives setBackgroundColor a view to paint.
  initializeStatusBarBackgroundView();

  if (const Json color = settingForKey("StatusBarBackgroundColor"); !color.is_null()) {
    // A value that is not a string is passed on as its JSON text, so it goes through the same
    // parser and shows up in the log if it is refused.
    backgroundColorByHexStringValue(color.is_string() ? color.get<std::string>() : color.dump());
  }
  if (const Json style = settingForKey("StatusBarStyle"); style.is_string()) setStatusBarStyle(style.get<std::string>());
  if (auto controller = viewController())
    scrollsToTop_ = velumBoolSettingForKey(controller->settings(), "StatusBarDefaultScrollToTop", false);

  const auto* bar = statusBar();
  // Without a status bar the state is taken as visible.
  statusBarVisible_ = !(bar && bar->hidden());
}

void VLMStatusBar::dispose() {
  frameTimer_.cancel();
  // An empty observer replaces the three callbacks.
  if (auto* bar = statusBar()) bar->setObserver({});
  if (statusBarBackgroundView_) statusBarBackgroundView_->removeFromSuperview();
  VLMPlugin::dispose();
}

// ---- events ----

void VLMStatusBar::_ready(const VLMInvokedUrlCommand& command) {
  // The id is kept for all later events until onReset clears it. The page gets the present
  // visibility at once as its first result.
  eventsCallbackId_ = command.callbackId();
  const auto* bar = statusBar();
  updateIsVisible(!(bar && bar->hidden()));
  if (const Json overlay = settingForKey("StatusBarOverlaysWebView"); !overlay.is_null()) {
    setStatusBarOverlaysWebView(vlm::platformBoolValue(overlay));
    // If the preference only confirms the overlay, the setter above returns early and lays nothing
    // out, so the layout is done here. Switching the overlay off is laid out by the setter.
    if (statusBarOverlaysWebView_) resizeWebView();
  }
}

// Before _ready there is no callback id and the change is dropped; _ready later reports the state
// as it is then.
void VLMStatusBar::updateIsVisible(bool visible) {
  if (!eventsCallbackId_) return;
  auto result = VLMPluginResult::resultWithStatusMessageAsBool(VLMCommandStatus::OK, visible);
  // Without this flag the callback would be finished after one result, and later events would have
  // nowhere to go.
  result->setKeepCallbackAsBool(true);
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, *eventsCallbackId_);
}

void VLMStatusBar::fireTappedEvent() {
  // The preference lets the page scroll back to its top as well.
  if (scrollsToTop_)
    if (auto web = webView()) web->evaluateJavaScript("window.scrollTo(0, 0);", nullptr);
  // The scroll above needs no callback; only the tap event does.
  if (!eventsCallbackId_) return;
  auto result = VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK, Json{{"type", "tap"}});
  result->setKeepCallbackAsBool(true);
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, *eventsCallbackId_);
}

// ---- overlay and layout ----

void VLMStatusBar::overlaysWebView(const VLMInvokedUrlCommand& command) {
  setStatusBarOverlaysWebView(statusBarOverlayArgument(command.argumentAtIndex(0)));
}

// Reuses an existing strip, and brings its frame and colour up to date each time. Adding it to a
// parent is left to the caller.
void VLMStatusBar::initializeStatusBarBackgroundView() {
  auto controller = viewController();
  const auto* bar = statusBar();
  if (!controller || !bar) return;
  if (!statusBarBackgroundView_) statusBarBackgroundView_ = controller->viewFactory().makeView(bar->frame());
  statusBarBackgroundView_->setFrame(bar->frame());
  statusBarBackgroundView_->setBackgroundColor(statusBarBackgroundColor_.value_or(kDefaultStripColor));
}

void VLMStatusBar::setStatusBarOverlaysWebView(bool overlay) {
  // An unchanged value does nothing, so repeated commands neither lay out again nor add the strip
  // twice.
  if (overlay == statusBarOverlaysWebView_) return;
  statusBarOverlaysWebView_ = overlay;
  resizeWebView();
  if (overlay) {
    // Only detached: the object is kept for the next time the overlay goes off.
    if (statusBarBackgroundView_) statusBarBackgroundView_->removeFromSuperview();
    return;
  }
  initializeStatusBarBackgroundView();
  auto web = webView();
  // The strip becomes a sibling of the web view and fills the space that resizeWebView has just
  // left above it.
  if (auto parent = web ? web->superview() : nullptr; parent && statusBarBackgroundView_)
    parent->addSubview(statusBarBackgroundView_);
}

// Computes both frames afresh from the window and the bar, so it can be called at any time and in
// any state. In a window of 800 by 600 with a bar 20 high and the overlay off, the web view gets y
// 20 and height 580; with the overlay on it gets the full 600.
void VLMStatusBar::resizeWebView() {
  auto controller = viewController();
  auto web = webView();
  const auto* bar = statusBar();
  if (!controller || !web || !bar) return;
  auto mainView = controller->view();
  vlm::ui::Rect bounds;
  if (auto window = mainView->superview()) bounds = window->bounds();
  // Before the main view is in a window, or while the window has no size, the screen's bounds
  // stand in.
  if (bounds.width <= 0 || bounds.height <= 0) bounds = controller->viewFactory().mainScreenBounds();
  // The main view is placed in its parent's coordinates, so the origin of the window or screen
  // must not be carried over.
  bounds.x = bounds.y = 0;
  mainView->setFrame(bounds);
  // A desktop window has no safe-area inset at its top.
  const double offset = statusBarTopOffset(statusBarOverlaysWebView_, bar->frame().height, 0);
  web->setFrame(webViewFrameBelow(bounds, offset));
}

// Takes the bar's size but keeps the strip's own position.
void VLMStatusBar::resizeStatusBarBackgroundView() {
  const auto* bar = statusBar();
  if (!statusBarBackgroundView_ || !bar) return;
  const auto frame = statusBarBackgroundView_->frame();
  statusBarBackgroundView_->setFrame({frame.x, frame.y, bar->frame().width, bar->frame().height});
}

void VLMStatusBar::statusBarDidChangeFrame() {
  std::weak_ptr<VLMStatusBar> weak = std::static_pointer_cast<VLMStatusBar>(shared_from_this());
  // The bar's frame is read when the timer fires, 100 ms after the event, and not when the change
  // is reported. The strip and the web view are then adjusted together.
  frameTimer_ = vlm::OneShotTimer(std::chrono::milliseconds(100), [weak] {
    if (auto self = weak.lock()) {
      self->resizeStatusBarBackgroundView();
      self->resizeWebView();
    }
  });
}

// ---- style and colour ----

void VLMStatusBar::setStyleForStatusBar(StatusBarStyle style) {
  // Whether the controller or the application decides the appearance, the
  // desktop has one status bar for both to set.
  if (auto* bar = statusBar()) bar->setStyle(style);
}

void VLMStatusBar::setStatusBarStyle(const std::string& name) {
  if (auto style = statusBarStyleNamed(name)) {
    setStyleForStatusBar(*style);
  } else {
    // An unknown name leaves the style as it was.
    vlm::log("StatusBar: unknown style \"" + name + "\" (default, lightcontent, blacktranslucent, blackopaque)");
  }
}

void VLMStatusBar::styleDefault(const VLMInvokedUrlCommand&) { setStyleForStatusBar(StatusBarStyle::Default); }
void VLMStatusBar::styleLightContent(const VLMInvokedUrlCommand&) { setStyleForStatusBar(StatusBarStyle::LightContent); }
void VLMStatusBar::styleBlackTranslucent(const VLMInvokedUrlCommand&) {
  // Both black styles end as light content, the same mapping that statusBarStyleNamed uses for the
  // preference.
  setStyleForStatusBar(StatusBarStyle::LightContent);
}
void VLMStatusBar::styleBlackOpaque(const VLMInvokedUrlCommand&) { setStyleForStatusBar(StatusBarStyle::LightContent); }

void VLMStatusBar::setBackgroundColor(vlm::ui::Color color) {
  // Stored as well as painted: if there is no strip yet, initializeStatusBarBackgroundView picks
  // the colour up when it makes one.
  statusBarBackgroundColor_ = color;
  if (statusBarBackgroundView_) statusBarBackgroundView_->setBackgroundColor(color);
}

void VLMStatusBar::backgroundColorByName(const VLMInvokedUrlCommand& command) {
  const Json value = command.argumentAtIndex(0);
  // A missing or non-string argument means black, here and in the hex command below.
  const std::string name = value.is_string() ? value.get<std::string>() : "black";
  if (auto color = statusBarColorNamed(name)) {
    setBackgroundColor(*color);
  } else {
    vlm::log("StatusBar: unknown colour name \"" + name + "\"");
  }
}

void VLMStatusBar::backgroundColorByHexString(const VLMInvokedUrlCommand& command) {
  const Json value = command.argumentAtIndex(0);
  backgroundColorByHexStringValue(value.is_string() ? value.get<std::string>() : "#000000");
}

void VLMStatusBar::backgroundColorByHexStringValue(const std::string& text) {
  if (auto color = vlm::ui::Color::fromHexString(text)) {
    setBackgroundColor(*color);
  } else {
    vlm::log("StatusBar: the colour \"" + text + "\" is not \"#RRGGBB\"; the background stays as it was");
  }
}

// ---- visibility ----

void VLMStatusBar::hide(const VLMInvokedUrlCommand&) {
  statusBarVisible_ = false;
  auto* bar = statusBar();
  // If the bar is hidden already, the strip and the layout are left alone.
  if (!bar || bar->hidden()) return;
  bar->setHidden(true);
  if (statusBarBackgroundView_) {
    statusBarBackgroundView_->removeFromSuperview();
    statusBarBackgroundView_->setHidden(true);
  }
  resizeWebView();
}

void VLMStatusBar::show(const VLMInvokedUrlCommand&) {
  statusBarVisible_ = true;
  auto* bar = statusBar();
  if (!bar || !bar->hidden()) return;
  bar->setHidden(false);
  // The web view is moved first, which makes room for the strip added below.
  resizeWebView();
  if (!statusBarOverlaysWebView_ && statusBarBackgroundView_) {
    // The strip was out of the view tree while the bar was hidden, so its size is matched to the
    // bar before it returns.
    resizeStatusBarBackgroundView();
    auto web = webView();
    if (auto parent = web ? web->superview() : nullptr) parent->addSubview(statusBarBackgroundView_);
  }
  // Done with the overlay on too: hide set the flag, and a later switch to no overlay would
  // otherwise add an invisible strip.
  if (statusBarBackgroundView_) statusBarBackgroundView_->setHidden(false);
}
