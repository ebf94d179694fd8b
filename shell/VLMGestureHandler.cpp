/*
 * At start-up, and only if the settings ask for it, adds a long-press gesture to the web view
 * itself or to the content of its scroll view.
 */
#include "shell/VLMGestureHandler.h"

#include "platform/runtime/Log.h"
#include "platform/runtime/StringTruth.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VelumPreferences.h"

void VLMGestureHandler::pluginInitialize() {
  auto delegate = commandDelegate();
  if (!delegate) return;
  const Json& settings = delegate->settings();
  if (!vlm::platformBoolValue(velumSettingForKey(settings, "suppresseslongpressgesture"))) return;

  vlm::ui::View::LongPressGesture gesture;
  // The second setting shortens the press from 0.45 s to 0.15 s; it has no effect unless the first
  // one is on.
  gesture.minimumPressDuration = vlm::platformBoolValue(velumSettingForKey(settings, "suppresses3dtouchgesture"))
                                     ? kMinimumPressDuration3DTouch
                                     : kMinimumPressDuration;
  gesture.allowableMovement = kAllowableMovement;

  auto web = webView();
  if (!web) return;
  if (web->subviews().empty()) {
    // WebKitGTK's view scrolls by itself and has no inner scroll view to reach.
    if (web->isScrollView()) {
      web->addLongPressGesture(gesture);
      return;
    }
    vlm::log("No webview subviews found, not applying the longpress fix.");
    return;
  }
  // The first scroll view decides: its first child gets the gesture, and the search ends there
  // even if it has no child.
  for (const auto& subview : web->subviews()) {
    if (!subview->isScrollView()) continue;
    if (!subview->subviews().empty()) subview->subviews().front()->addLongPressGesture(gesture);
    return;
  }
}
