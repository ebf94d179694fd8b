/*
 * Serves two page commands: one checks a cookie and writes it to both the web views' store and the
 * shared storage, the other reads the web views' cookies back as JSON maps. Writing validates
 * first and stores afterwards, so a rejected argument leaves neither store with a new cookie.
 * Expiry texts become UTC time points on the way in and local-time texts on the way out. Reading
 * is answered from the store's callback, which therefore carries its own callback id and a weak
 * delegate.
 */
#include "webview/WKWebViewInjectCookie.h"

#include <glib.h>

#include <cstdio>
#include <memory>

#include "platform/runtime/Log.h"
#include "platform/ui/Application.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMViewController.h"

namespace {

using Clock = std::chrono::system_clock;

// Reads `count` decimal digits at `at`, advancing it.
bool readDigits(const std::string& text, std::size_t& at, std::size_t count, int& out) {
  // The length is checked before any character is read. On failure `at` stays where it was, though
  // `out` may already hold part of a number, so callers must not use it then.
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  at += count;
  return true;
}

bool expect(const std::string& text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// A cookie part that would break the Cookie/Set-Cookie header it travels in.
bool breaksHeader(const std::string& text) {
  // The bytes must be unsigned: where char is signed, UTF-8 bytes above 0x7f would be negative,
  // fall below 0x20 and be rejected as control characters.
  for (unsigned char c : text) {
    if (c == ';' || c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string invalidArgument(const char* name) {
  return std::string("Invalid argument: '") + name + "' must be a string.";
}

}  // namespace

const VLMActionTable& WKWebViewInjectCookie::actions() const {
  static const VLMActionTable table = VLMActionTable::of<WKWebViewInjectCookie>(
      {{"setCookie", &WKWebViewInjectCookie::setCookie}, {"getCookies", &WKWebViewInjectCookie::getCookies}});
  return table;
}

// Walks the text once with a shared position `at`; each step either consumes its part or ends the
// parse with nullopt. "2027-01-02T03:04:05.678+0100" gives 02:04:05.678 UTC on the same day.
std::optional<Clock::time_point> WKWebViewInjectCookie::parseExpiry(const std::string& text) {
  std::size_t at = 0;
  int year, month, day, hour, minute, second;
  // The chain stops at the first mismatch, so the six numbers, declared without values, are all
  // set once this test is passed.
  if (!readDigits(text, at, 4, year) || !expect(text, at, '-') || !readDigits(text, at, 2, month) ||
      !expect(text, at, '-') || !readDigits(text, at, 2, day) || !expect(text, at, 'T') ||
      !readDigits(text, at, 2, hour) || !expect(text, at, ':') || !readDigits(text, at, 2, minute) ||
      !expect(text, at, ':') || !readDigits(text, at, 2, second) || !expect(text, at, '.')) {
    return std::nullopt;
  }
  // Fraction: milliseconds as written; further digits (a page that sends
  // microseconds) are read and dropped.
  int milliseconds = 0, digits = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    if (digits < 3) milliseconds = milliseconds * 10 + (text[at] - '0');
    ++digits;
    ++at;
  }
  if (digits == 0) return std::nullopt;
  // Scales short fractions to milliseconds: ".5" reads as 5 with one digit and becomes 500, while
  // ".678912" has already stopped at 678.
  for (int i = digits; i < 3; ++i) milliseconds *= 10;

  // Zone: RFC 822 "+hhmm"/"-hhmm" as the pattern reads; "Z" and "+hh:mm" too,
  // since that is what a page's Date.toISOString() and most ISO 8601 writers give.
  int offsetSeconds = 0;
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    int hours, minutes;
    if (!readDigits(text, at, 2, hours)) return std::nullopt;
    if (at < text.size() && text[at] == ':') ++at;
    // Minutes are mandatory, so "+01" alone fails. "-0330" passes and gives -(3 * 3600 + 30 * 60)
    // = -12600 seconds.
    if (!readDigits(text, at, 2, minutes) || hours > 23 || minutes > 59) return std::nullopt;
    offsetSeconds = sign * (hours * 3600 + minutes * 60);
  } else {
    return std::nullopt;
  }
  // Anything left after the zone, even a blank, rejects the whole text.
  if (at != text.size()) return std::nullopt;

  GTimeZone* zone = g_time_zone_new_offset(offsetSeconds);
  // Rejects impossible dates (February 30th, hour 24, ...).
  GDateTime* time = zone ? g_date_time_new(zone, year, month, day, hour, minute, second) : nullptr;
  // The GDateTime holds its own reference to the zone, so this one can be released before the null
  // check without leaking on either path.
  if (zone) g_time_zone_unref(zone);
  if (!time) return std::nullopt;
  const gint64 unixSeconds = g_date_time_to_unix(time);
  g_date_time_unref(time);
  return Clock::time_point(std::chrono::seconds(unixSeconds)) + std::chrono::milliseconds(milliseconds);
}

// The result has no fraction, whereas parseExpiry insists on one, so this text cannot be fed back
// to setCookie unchanged.
std::optional<std::string> WKWebViewInjectCookie::formatExpireDate(Clock::time_point time) {
  // Floor rounds towards the past also before 1970: -0.5 s becomes -1, where a plain cast would
  // give 0.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  GDateTime* utc = g_date_time_new_from_unix_utc(seconds);
  if (!utc) return std::nullopt;
  // A fresh local zone each time: GLib reloads it when TZ has changed.
  GTimeZone* localZone = g_time_zone_new_local();
  GDateTime* local = g_date_time_to_timezone(utc, localZone);
  g_time_zone_unref(localZone);
  g_date_time_unref(utc);
  // Shifting to local time can itself leave the supported years when the UTC time lies close to
  // either end.
  if (!local) return std::nullopt;

  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", g_date_time_get_year(local),
                g_date_time_get_month(local), g_date_time_get_day_of_month(local), g_date_time_get_hour(local),
                g_date_time_get_minute(local), g_date_time_get_second(local));
  std::string out = text;
  const long long offset = g_date_time_get_utc_offset(local) / G_TIME_SPAN_SECOND;
  g_date_time_unref(local);
  if (offset == 0) return out + "Z";
  // The sign is written separately, so the divisions work on a positive number: -12600 gives 12600
  // / 3600 = 3 and 210 % 60 = 30, hence "-03:30".
  const long long magnitude = offset < 0 ? -offset : offset;
  std::snprintf(text, sizeof text, "%c%02lld:%02lld", offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
  out += text;
  if (magnitude % 60) {  // zones of the past with second offsets
    std::snprintf(text, sizeof text, ":%02lld", magnitude % 60);
    out += text;
  }
  return out;
}

Json WKWebViewInjectCookie::cookieMap(const vlm::HTTPCookie& cookie) {
  Json expireDate = nullptr;
  if (cookie.expires) {
    // A date that cannot be formatted stays null, like a missing one; "sessionOnly" tells the two
    // apart.
    if (auto text = formatExpireDate(*cookie.expires)) expireDate = *text;
  }
  return Json{{"domain", cookie.domain},   {"expireDate", expireDate},
              {"name", cookie.name},       {"path", cookie.path},
              {"HTTPOnly", cookie.httpOnly}, {"sessionOnly", cookie.sessionOnly()},
              {"value", cookie.value}};
}

void WKWebViewInjectCookie::setCookie(const VLMInvokedUrlCommand& command) {
  callbackId = command.callbackId();
  auto delegate = commandDelegate();
  // Captures by reference, so it may only be called while setCookie is still running.
  auto fail = [&](const std::string& message) {
    if (delegate) {
      delegate->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error, message),
                                 callbackId);
    }
  };

  vlm::HTTPCookieStorage& storage = vlm::HTTPCookieStorage::sharedHTTPCookieStorage();
  storage.setCookieAcceptPolicy(vlm::HTTPCookieStorage::AcceptPolicy::Always);

  const Json& arguments = command.arguments();
  if (!arguments.is_array() || arguments.size() < 5) {
    return fail("Missing arguments: domain, path, name, value and expiry are required.");
  }
  const char* names[] = {"domain", "path", "name", "value"};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!arguments[i].is_string()) return fail(invalidArgument(names[i]));
  }

  vlm::HTTPCookie cookie;
  // The domain is the cookie's origin as well: the cookie belongs to the
  // host it names.
  cookie.domain = arguments[0].get<std::string>();
  cookie.path = arguments[1].get<std::string>();
  cookie.name = arguments[2].get<std::string>();
  cookie.value = arguments[3].get<std::string>();
  // Done before the checks below; an empty path is thus accepted as "/", while an empty name or
  // domain is refused.
  if (cookie.path.empty()) cookie.path = "/";

  const Json& expiry = arguments[4];
  // Null leaves `expires` unset; a string that does not parse is an error and never falls back to
  // a cookie without expiry.
  if (expiry.is_string()) {
    cookie.expires = parseExpiry(expiry.get<std::string>());
    if (!cookie.expires) {
      return fail("Invalid expiry '" + expiry.get<std::string>() + "': expected yyyy-MM-dd'T'HH:mm:ss.SSSZ.");
    }
  } else if (!expiry.is_null()) {
    return fail("Invalid expiry: a text in the form yyyy-MM-dd'T'HH:mm:ss.SSSZ or null is required.");
  }

  // "=" is refused in the name only, since the first one ends the name in a "name=value" pair; the
  // value may contain it.
  if (cookie.name.empty() || cookie.domain.empty() || breaksHeader(cookie.name) || breaksHeader(cookie.value) ||
      breaksHeader(cookie.domain) || breaksHeader(cookie.path) || cookie.name.find('=') != std::string::npos) {
    return fail("Invalid cookie: it needs a name and a domain, and no part may hold ';' or control characters.");
  }

  // Without a view controller the web views' store is skipped, but the shared storage is still
  // written and OK is sent.
  if (auto controller = viewController()) {
    controller->platform().httpCookieStore().setCookie(cookie, [] { vlm::log("Cookies synced"); });
  }
  storage.setCookie(cookie);

  // The page does not wait for the web views' store to confirm.
  if (delegate) delegate->sendPluginResult(VLMPluginResult::resultWithStatus(VLMCommandStatus::OK), callbackId);
}

void WKWebViewInjectCookie::getCookies(const VLMInvokedUrlCommand& command) {
  callbackId = command.callbackId();
  const Json filterArgument = command.argumentAtIndex(0, nullptr, VLMArgumentClass::String);
  // A missing or null argument becomes the empty filter, which lets every cookie through.
  const std::string filter = filterArgument.is_string() ? filterArgument.get<std::string>() : std::string();
  auto controller = viewController();
  if (!controller) return;

  std::weak_ptr<VLMCommandDelegate> weakDelegate = commandDelegate();
  // A copy, because the `callbackId` member is overwritten by the next command, possibly before
  // the store answers.
  const std::optional<std::string> answerTo = command.callbackId();
  controller->platform().httpCookieStore().getAllCookies(
      [weakDelegate, answerTo, filter](std::vector<vlm::HTTPCookie> cookies) {
        // Starts as an array so that no match yields [] and not null.
        Json maps = Json::array();
        for (const auto& cookie : cookies) {
          // The filter is a host name or a whole URL: "www.example.com"
          // contains both "www.example.com" and ".example.com".
          if (filter.empty() || filter.find(cookie.domain) != std::string::npos) maps.push_back(cookieMap(cookie));
        }
        // If the delegate is gone by the time the cookies arrive, the answer is dropped.
        if (auto delegate = weakDelegate.lock()) {
          delegate->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsArray(VLMCommandStatus::OK, maps),
                                     answerTo);
        }
      });
}
