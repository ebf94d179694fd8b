#pragma once
// Lets the page place a cookie into both the web views' cookie store and the
// process-wide cookie storage (which the shell's own HTTP client reads), and
// read the web views' cookies back.
#include <chrono>
#include <optional>
#include <string>

#include "platform/runtime/HTTPCookie.h"
#include "platform/runtime/Json.h"
#include "shell/VLMPlugin.h"

class WKWebViewInjectCookie : public VLMNamedPlugin<WKWebViewInjectCookie> {
 public:
  static constexpr const char* kClassName = "WKWebViewInjectCookie";
  const VLMActionTable& actions() const override;

  // [domain, path, name, value, expiry text or null]
  void setCookie(const VLMInvokedUrlCommand& command);
  // [filter text or null]: the cookies whose domain the filter contains.
  void getCookies(const VLMInvokedUrlCommand& command);

  // "2027-01-02T03:04:05.678+0100" (yyyy-MM-dd'T'HH:mm:ss.SSSZ); nullopt when
  // the text does not fit.
  static std::optional<std::chrono::system_clock::time_point> parseExpiry(const std::string& text);
  // yyyy-MM-dd'T'HH:mm:ssZZZZZ in the local time zone ("Z" for UTC itself);
  // nullopt outside the years 1 to 9999.
  static std::optional<std::string> formatExpireDate(std::chrono::system_clock::time_point time);
  // The map getCookies answers for one cookie.
  static Json cookieMap(const vlm::HTTPCookie& cookie);

  // The callback id of the latest command.
  std::optional<std::string> callbackId;
};
