/*
 * Passes opened URLs to the page by evaluating a script in the web view. Two notifications drive
 * it, one bringing a URL and one reporting a loaded page. A URL that comes before the page waits
 * in a single slot, where a newer one replaces it; after the first load URLs are sent straight
 * away.
 */
#include "shell/VLMHandleOpenURL.h"

#include "shell/VLMNotifications.h"

namespace {

// The URL as a JavaScript string literal between double quotes.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // The quote and the backslash would otherwise end or alter the literal: a"b becomes "a\"b".
    // The unsigned cast in the next test keeps UTF-8 bytes from 0x80 up out of the control range.
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // A line break would end the literal; encode control characters.
      static const char* hex = "0123456789abcdef";
      out += "\\u00";
      out.push_back(hex[(c >> 4) & 15]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

void VLMHandleOpenURL::pluginInitialize() {
  auto& center = vlm::NotificationCenter::defaultCenter();
  // The observers hold a weak pointer so that they do not keep the plugin alive.
  std::weak_ptr<VLMHandleOpenURL> weak = std::static_pointer_cast<VLMHandleOpenURL>(shared_from_this());
  keepObserver(center.addObserver(VLMPluginHandleOpenURLNotification, nullptr, [weak](const vlm::Notification& n) {
    auto self = weak.lock();
    if (!self || !n.info.is_string()) return;
    if (auto url = vlm::URL::parse(n.info.get<std::string>())) self->applicationLaunchedWithUrl(*url);
  }));
  keepObserver(center.addObserver(VLMPageDidLoadNotification, nullptr, [weak](const vlm::Notification&) {
    if (auto self = weak.lock()) self->applicationPageDidLoad();
  }));
}

void VLMHandleOpenURL::applicationLaunchedWithUrl(const vlm::URL& url) {
  url_ = url;
  if (pageLoaded_) {
    processOpenUrl(url, true);
    url_.reset();
  }
}

void VLMHandleOpenURL::applicationPageDidLoad() {
  // This is not set back on later loads, so from here on a URL no longer waits.
  pageLoaded_ = true;
  if (url_) {
    processOpenUrl(*url_, true);
    url_.reset();
  }
}

void VLMHandleOpenURL::processOpenUrl(const vlm::URL& url, bool pageLoaded) {
  auto web = webView();
  if (!web || !pageLoaded) return;
  // The call is made from a deviceready listener, and the typeof test spares pages that define no
  // handleOpenURL an error.
  const std::string js =
      "document.addEventListener('deviceready',function(){if (typeof handleOpenURL === 'function') { handleOpenURL(" +
      quoted(url.absoluteString()) + ");}});";
  web->evaluateJavaScript(js, [](std::optional<Json>, std::optional<std::string>) {});
}
