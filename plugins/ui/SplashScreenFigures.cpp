/*
 * Turns preferences, device measurements and image sizes into the numbers and names a splash
 * screen needs. The functions work on their arguments alone and keep no state. splashTiming's
 * result feeds splashWaitSeconds, and splashDevice's flags steer both the image name and the
 * placement.
 */
#include "plugins/ui/SplashScreenFigures.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "shell/VelumPreferences.h"

SplashTiming splashTiming(const Json& settings) {
  SplashTiming timing;
  timing.fadeMilliseconds = velumFloatSettingForKey(settings, "FadeSplashScreenDuration", 500);
  timing.delayMilliseconds = velumFloatSettingForKey(settings, "SplashScreenDelay", 3000);
  timing.autoHide = velumBoolSettingForKey(settings, "AutoHideSplashScreen", true);
  // Without automatic hiding the delay has no meaning; zero also lets splashHidesAtOnce hold when
  // the fade is off too.
  if (!timing.autoHide) timing.delayMilliseconds = 0;
  if (!velumBoolSettingForKey(settings, "FadeSplashScreen", true)) {
    timing.fadeMilliseconds = 0;
  } else if (timing.fadeMilliseconds < 30) {
    // Small values are meant as seconds.
    timing.fadeMilliseconds *= 1000;
  }
  return timing;
}

// The defaults give 3000 - 500 = 2500 ms, cut to 2 whole seconds; a forced hide gives 500 ms, cut
// to 0. A fade longer than the delay also gives 0.
long long splashWaitSeconds(const SplashTiming& timing, bool forced) {
  const double milliseconds = (!timing.autoHide || forced) ? timing.fadeMilliseconds
                                                           : timing.delayMilliseconds - timing.fadeMilliseconds;
  const double seconds = std::trunc(milliseconds / 1000);
  return seconds > 0 ? static_cast<long long>(seconds) : 0;
}

SplashDevice splashDevice(DeviceIdiom idiom, vlm::ui::Size screen, double scale) {
  SplashDevice device;
  device.iPad = idiom == DeviceIdiom::Pad;
  device.iPhone = idiom == DeviceIdiom::Phone || idiom == DeviceIdiom::Unspecified;
  // The longer side is the same in either orientation: 375x667 and 667x375 both match 667.
  const double longer = std::max(screen.width, screen.height);
  device.iPhone4 = device.iPhone && longer == 480;
  device.iPhone5 = device.iPhone && longer == 568;
  device.iPhone6 = device.iPhone && longer == 667;
  device.iPhone6Plus = device.iPhone && longer == 736;
  device.retina = scale == 2;
  return device;
}

namespace {

bool isLandscape(int orientation) { return orientation == 3 || orientation == 4; }
bool isPortrait(int orientation) { return orientation == 1 || orientation == 2; }

std::string withoutExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  const auto slash = name.rfind('/');
  // A dot before the last slash belongs to a folder name, so "a.b/c" stays whole.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name;
  return name.substr(0, dot);
}

}  // namespace

std::string splashImageName(int orientation, unsigned supportedMask, const SplashDevice& device,
                            const std::optional<std::string>& launchImageFile, bool usesLaunchStoryboard) {
  if (usesLaunchStoryboard) return "LaunchStoryboard";

  const bool supportsLandscape = supportedMask & ((1u << 3) | (1u << 4));
  const bool supportsPortrait = supportedMask & ((1u << 1) | (1u << 2));
  // Locked means the mask does not cover both directions. The mask then decides instead of the
  // current orientation.
  const bool locked = !(supportsLandscape && supportsPortrait);

  std::string name = launchImageFile ? withoutExtension(*launchImageFile) : "Default";
  if (name == "LaunchImage") {
    if (device.iPhone4 || device.iPhone5 || device.iPad) {
      name += "-700";
    } else if (device.iPhone6) {
      name += "-800";
    } else if (device.iPhone6Plus) {
      name += "-800";
      if (isPortrait(orientation)) name += "-Portrait";
    }
  }

  // The size suffix comes last: "LaunchImage" becomes "LaunchImage-800-667h" on an iPhone6, and
  // "LaunchImage-800-Landscape-736h" on an unlocked iPhone6Plus in landscape.
  if (device.iPhone5) {
    name += "-568h";
  } else if (device.iPhone6) {
    name += "-667h";
  } else if (device.iPhone6Plus) {
    if (locked ? supportsLandscape : isLandscape(orientation)) name += "-Landscape";
    name += "-736h";
  } else if (device.iPad) {
    name += (locked ? supportsLandscape : isLandscape(orientation)) ? "-Landscape" : "-Portrait";
  }
  return name;
}

SplashImagePlacement splashImagePlacement(vlm::ui::Size image, vlm::ui::Size view, vlm::ui::Size screen,
                                          bool landscapeStatusBar, const SplashDevice& device) {
  SplashImagePlacement placement;
  vlm::ui::Size size = image;
  if (landscapeStatusBar && !device.iPad && !device.iPhone6Plus) {
    placement.rotated = true;
    // Swapped before the comparison and scaling below, which need the size as turned.
    std::swap(size.width, size.height);
  }
  // A picture without width or height has no aspect ratio to fill the view with.
  if (!(screen == size) && size.width > 0 && size.height > 0 && view.height > 0) {
    // The larger ratio wins, so the view is covered and the excess overflows. A 300x500 image in a
    // 400x800 view scales by 1.6 to 480x800.
    const double factor = view.width / view.height > size.width / size.height ? view.width / size.width
                                                                               : view.height / size.height;
    size.width *= factor;
    size.height *= factor;
  }
  placement.frame = {0, 0, size.width, size.height};
  return placement;
}
