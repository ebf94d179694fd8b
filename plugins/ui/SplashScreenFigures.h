#pragma once
// The splash screen's figures, apart from any view: when a hide starts to
// fade and for how long, which launch image fits the device, and where the
// image goes in the main view.
#include <optional>
#include <string>

#include "platform/runtime/Json.h"
#include "platform/ui/ImageView.h"

// What the preferences make of a hide.
struct SplashTiming {
  double fadeMilliseconds = 500;    // 0: no fade
  double delayMilliseconds = 3000;  // counted from the page's load; 0 when the hide is not automatic
  bool autoHide = true;
};

// "FadeSplashScreenDuration" (a value below 30 counts as seconds),
// "FadeSplashScreen", "SplashScreenDelay" and "AutoHideSplashScreen".
SplashTiming splashTiming(const Json& settings);

// Whole seconds between a hide and the start of its fade: the fade's length
// for a hide the page asked for (`forced`) or when hiding is not automatic,
// otherwise the delay less the fade. Never negative.
long long splashWaitSeconds(const SplashTiming& timing, bool forced);

// A hide with neither fade nor delay removes the cover at once.
inline bool splashHidesAtOnce(const SplashTiming& timing) {
  return timing.fadeMilliseconds == 0 && timing.delayMilliseconds == 0;
}

// The device as the launch image names see it.
struct SplashDevice {
  bool iPhone = false, iPad = false, iPhone4 = false, iPhone5 = false, iPhone6 = false, iPhone6Plus = false,
       retina = false;
};
enum class DeviceIdiom { Unspecified, Phone, Pad };
// From the device's idiom, its screen size (points) and scale. A device that
// reports no idiom (the desktop) counts as a phone.
SplashDevice splashDevice(DeviceIdiom idiom, vlm::ui::Size screen, double scale);

// Orientation numbers: 1 portrait, 2 upside down, 3 and 4 landscape.
// `supportedMask` is the controller's supportedInterfaceOrientations (bit 1 << orientation).
// `launchImageFile` is Info.plist's "UILaunchImageFile" (its extension is
// dropped), `usesLaunchStoryboard` whether "UILaunchStoryboardName" names
// the shell's launch screen.
std::string splashImageName(int orientation, unsigned supportedMask, const SplashDevice& device,
                            const std::optional<std::string>& launchImageFile, bool usesLaunchStoryboard);

// Where the image goes: scaled to fill the main view when the screen and the
// image differ in size; turned a quarter for a landscape status bar on
// devices whose images are all portrait.
struct SplashImagePlacement {
  vlm::ui::Rect frame;
  bool rotated = false;
};
SplashImagePlacement splashImagePlacement(vlm::ui::Size image, vlm::ui::Size view, vlm::ui::Size screen,
                                          bool landscapeStatusBar, const SplashDevice& device);
