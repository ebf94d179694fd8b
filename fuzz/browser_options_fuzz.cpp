// Feeds arbitrary option texts through the in-app browser's option reader and
// its colour rule: parsing never fails, every boolean option is read from its
// own pieces only (a text that names no boolean key leaves them at their
// defaults), the before-load mode is one of the four, and every colour
// channel lies in [0, 1].
//
// The fuzz build links only the bridge libraries, so the file under test is
// compiled into this target directly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugins/browser/VLMInAppBrowserOptions.cpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto options = VLMInAppBrowserOptions::parseOptions(text);
  const auto& mode = options.beforeload;
  if (!(mode.empty() || mode == "yes" || mode == "get" || mode == "post")) std::abort();
  if (text.find('=') == std::string::npos) {
    const VLMInAppBrowserOptions defaults;
    if (options.location != defaults.location || options.hidden != defaults.hidden ||
        options.toolbarposition != defaults.toolbarposition || options.closebuttoncaption)
      std::abort();
  }
  for (const auto& colour : {options.closebuttoncolor, options.toolbarcolor, options.navigationbuttoncolor}) {
    if (!colour) continue;
    const auto parsed = colorFromHexString(*colour);
    if (colour->empty() != !parsed) std::abort();
    if (parsed && (parsed->red < 0 || parsed->red > 1 || parsed->green < 0 || parsed->green > 1 ||
                   parsed->blue < 0 || parsed->blue > 1))
      std::abort();
  }
  (void)colorFromHexString(text);
  return 0;
}
