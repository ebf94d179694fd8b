/*
 * Splits URLs with GLib and keeps the parts as owned strings, still percent-encoded. Decoding
 * waits until path() is called, and the component helpers build on that decoded path. Operations
 * that make a new URL assemble text and send it back through parse, so the fields match the text.
 * GLib failures become nullopt, or the unchanged URL when appending.
 */
#include "platform/runtime/URL.h"
#include "platform/runtime/Text.h"

#include <glib.h>

#include <memory>

namespace vlm {
namespace {

struct GFreeDeleter {
  void operator()(char* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

// GLib returns null for an absent part, and building a std::string from null is undefined.
std::string orEmpty(const char* s) { return s ? s : ""; }

// RFC 3986 pchar without percent: unreserved / sub-delims / ":" / "@".
constexpr const char* kPathAllowed = "!$&'()*+,;=:@/";

// Works byte by byte, so "é" in UTF-8 becomes "%C3%A9". A "%" is escaped as well, so text that is
// already encoded gets encoded twice.
std::string percentEncode(std::string_view text, std::string_view extra) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes above 0x7F give a valid index into hex after the shift.
  for (unsigned char c : text) {
    const bool unreserved = g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || (c != 0 && extra.find(static_cast<char>(c)) != std::string_view::npos)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string percentEncodePath(std::string_view text) { return percentEncode(text, kPathAllowed); }
std::string percentEncodeFragment(std::string_view text) { return percentEncode(text, "!$&'()*+,;=:@/?"); }
std::string percentEncodeFormComponent(std::string_view text) { return percentEncode(text, "/?"); }

std::optional<std::string> percentDecode(std::string_view text) {
  const std::string copy(text);
  GString_ decoded(g_uri_unescape_string(copy.c_str(), nullptr));
  if (!decoded) return std::nullopt;
  return std::string(decoded.get());
}

std::optional<URL> URL::parse(std::string_view text) {
  std::string copy(text);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(copy.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED),
                          &error);
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  URL url;
  url.scheme_ = asciiLowercase(orEmpty(g_uri_get_scheme(uri)));
  url.host_ = orEmpty(g_uri_get_host(uri));
  // GLib reports a missing port as -1.
  if (g_uri_get_port(uri) >= 0) url.port_ = g_uri_get_port(uri);
  url.rawPath_ = orEmpty(g_uri_get_path(uri));
  url.hasQuery_ = g_uri_get_query(uri) != nullptr;
  url.query_ = orEmpty(g_uri_get_query(uri));
  url.hasFragment_ = g_uri_get_fragment(uri) != nullptr;
  url.fragment_ = orEmpty(g_uri_get_fragment(uri));
  // Keeps the text as given, so absoluteString and equality see the original spelling, even where
  // the scheme was lower-cased.
  url.text_ = copy;
  g_uri_unref(uri);
  return url;
}

URL URL::fileURLWithPath(std::string_view absolutePath) {
  // Encoding turns "?" and "#" into escapes, so they stay in the path instead of starting a query
  // or fragment.
  return *parse("file://" + percentEncodePath(absolutePath));
}

std::string URL::path() const { return percentDecode(rawPath_).value_or(rawPath_); }

// Trailing slashes are dropped first, so "/a/b/" gives "b"; the root stays "/".
std::string URL::lastPathComponent() const {
  std::string p = path();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return p;
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string URL::pathExtension() const {
  std::string last = lastPathComponent();
  auto dot = last.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".profile" gives "", "a.tar.gz" gives
  // "gz".
  if (dot == std::string::npos || dot == 0 || last == "/") return "";
  return last.substr(dot + 1);
}

std::optional<URL> URL::resolve(std::string_view reference) const {
  std::string ref(reference);
  GError* error = nullptr;
  GString_ resolved(g_uri_resolve_relative(text_.c_str(), ref.c_str(), G_URI_FLAGS_ENCODED, &error));
  if (!resolved) {
    g_clear_error(&error);
    return std::nullopt;
  }
  return parse(resolved.get());
}

URL URL::appendingPathComponent(std::string_view component) const {
  std::string base = scheme_ + "://" + host_ + rawPath_;
  if (base.empty() || base.back() != '/') base.push_back('/');
  std::string_view comp = component;
  while (!comp.empty() && comp.front() == '/') comp.remove_prefix(1);
  // Only the new component is encoded, since rawPath_ already is; encoding both would turn "%20"
  // into "%2520".
  auto url = parse(base + percentEncodePath(comp));
  return url ? *url : *this;
}

}  // namespace vlm
