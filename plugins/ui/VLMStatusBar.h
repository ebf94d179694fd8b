#pragma once
// The status bar (service "StatusBar"): shows or hides the strip at the top
// of the window, picks its text style and background colour, and decides
// whether the web view reaches under it (overlay) or starts below it. The
// page hears of visibility changes and taps on the strip over the callback
// of `_ready`.
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/MainLoop.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/View.h"
#include "shell/VLMPlugin.h"

class VLMStatusBar : public VLMNamedPlugin<VLMStatusBar> {
 public:
  static constexpr const char* kClassName = "VLMStatusBar";
  const VLMActionTable& actions() const override;

  void _ready(const VLMInvokedUrlCommand& command);
  void overlaysWebView(const VLMInvokedUrlCommand& command);
  void styleDefault(const VLMInvokedUrlCommand& command);
  void styleLightContent(const VLMInvokedUrlCommand& command);
  void styleBlackTranslucent(const VLMInvokedUrlCommand& command);
  void styleBlackOpaque(const VLMInvokedUrlCommand& command);
  void backgroundColorByName(const VLMInvokedUrlCommand& command);
  void backgroundColorByHexString(const VLMInvokedUrlCommand& command);
  void hide(const VLMInvokedUrlCommand& command);
  void show(const VLMInvokedUrlCommand& command);

  void pluginInitialize() override;
  void dispose() override;
  void onReset() override { eventsCallbackId_.reset(); }

  void setStatusBarOverlaysWebView(bool overlay);
  bool statusBarOverlaysWebView() const { return statusBarOverlaysWebView_; }
  void setStyleForStatusBar(vlm::ui::StatusBarStyle style);
  void setStatusBarStyle(const std::string& name);
  void resizeWebView();
  void fireTappedEvent();
  void updateIsVisible(bool visible);

  std::shared_ptr<vlm::ui::View> statusBarBackgroundView() const { return statusBarBackgroundView_; }
  const std::optional<vlm::ui::Color>& statusBarBackgroundColor() const { return statusBarBackgroundColor_; }

 private:
  vlm::ui::StatusBar* statusBar() const;
  Json settingForKey(const std::string& key) const;
  void initializeStatusBarBackgroundView();
  void resizeStatusBarBackgroundView();
  // Only "#" and six hexadecimal digits change the colour; anything else is
  // logged and changes nothing.
  void backgroundColorByHexStringValue(const std::string& text);
  void setBackgroundColor(vlm::ui::Color color);
  void statusBarDidChangeFrame();

  bool statusBarOverlaysWebView_ = true;
  std::shared_ptr<vlm::ui::View> statusBarBackgroundView_;
  bool uiviewControllerBasedStatusBarAppearance_ = true;
  std::optional<vlm::ui::Color> statusBarBackgroundColor_;
  std::optional<std::string> eventsCallbackId_;
  bool statusBarVisible_ = true;
  bool scrollsToTop_ = false;
  vlm::OneShotTimer frameTimer_;
};
