#include "webview/VLMWhitelist.h"

#include <re2/re2.h>

#include <algorithm>
#include <climits>

#include "platform/runtime/Text.h"
#include "platform/runtime/Log.h"

namespace {

// Schemes every list admits whatever its entries say.
bool isNetworkScheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ftps";
}


bool isRegexMetacharacter(char ch) {
  switch (ch) {
    case '\\': case '^': case '$': case '.': case '|': case '?': case '*': case '+':
    case '(': case ')': case '[': case ']': case '{': case '}': case '/':
      return true;
    default:
      return false;
  }
}

re2::RE2::Options baseOptions() {
  re2::RE2::Options options;
  options.set_log_errors(false);
  return options;
}

// Scheme and host patterns ignore case. Entries are UTF-8 as a rule; one that
// is not (config.xml may carry any bytes in an attribute) is matched byte for
// byte instead of being dropped.
std::shared_ptr<const re2::RE2> caseInsensitiveRegex(const std::string& text) {
  auto options = baseOptions();
  options.set_case_sensitive(false);
  auto regex = std::make_shared<const re2::RE2>(text, options);
  if (regex->ok()) return regex;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  return std::make_shared<const re2::RE2>(text, options);
}

// Paths are compared byte for byte: a decoded path may hold any bytes, and a
// "*" must cover all of them, line breaks included.
std::shared_ptr<const re2::RE2> pathRegex(const std::string& text) {
  auto options = baseOptions();
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  options.set_dot_nl(true);
  return std::make_shared<const re2::RE2>(text, options);
}

// The regular expression texts end in "$"; the start is anchored here, so a
// pattern must cover the whole component.
bool matchesWhole(const std::shared_ptr<const re2::RE2>& regex, const std::string& text) {
  if (!regex || !regex->ok()) return false;
  re2::StringPiece piece(text.data(), text.size());
  return regex->Match(piece, 0, piece.size(), re2::RE2::ANCHOR_START, nullptr, 0);
}

// The number a text starts with (leading blanks and a sign allowed), 0 when
// it starts with none; values beyond the range of int saturate.
int integerValue(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > INT_MAX) {
      value = static_cast<long long>(INT_MAX) + 1;
      break;
    }
  }
  if (negative) return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// One "href": scheme (group 2), host (3), port (7), path (8). Every part is
// optional, so every text matches from its start. Byte-oriented, so any
// bytes an attribute carries are split alike.
const re2::RE2& originGrammar() {
  static const re2::RE2 grammar(R"(^((\*|[A-Za-z-]+):/?/?)?(((\*\.)?[^*/:]+)|\*)?(:(\d+))?(/.*)?)", [] {
    auto options = baseOptions();
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    return options;
  }());
  return grammar;
}

std::optional<std::string> group(const re2::StringPiece& piece) {
  if (piece.data() == nullptr) return std::nullopt;
  return std::string(piece.data(), piece.size());
}

}  // namespace

// ---- VLMWhitelistPattern ----

std::string VLMWhitelistPattern::regexFromPattern(std::string_view pattern, bool allowWildcards) {
  std::string regex;
  regex.reserve(pattern.size() * 2 + 8);
  for (char ch : pattern) {
    if (allowWildcards && ch == '*') {
      regex += ".*";
    } else {
      if (isRegexMetacharacter(ch)) regex += '\\';
      regex += ch;
    }
  }
  // A "/" is always escaped, so "\/.*" at the end can only come from a
  // trailing "/*"; making it optional lets "/docs/*" match "/docs" itself.
  static constexpr std::string_view kTrailingAnyPath = "\\/.*";
  if (allowWildcards && regex.size() >= kTrailingAnyPath.size() &&
      regex.compare(regex.size() - kTrailingAnyPath.size(), kTrailingAnyPath.size(), kTrailingAnyPath) == 0) {
    regex.replace(regex.size() - kTrailingAnyPath.size(), kTrailingAnyPath.size(), "(\\/.*)?");
  }
  regex += '$';
  return regex;
}

VLMWhitelistPattern::VLMWhitelistPattern(const std::optional<std::string>& scheme,
                                         const std::optional<std::string>& host,
                                         const std::optional<std::string>& port,
                                         const std::optional<std::string>& path) {
  if (scheme && *scheme != "*") scheme_ = caseInsensitiveRegex(regexFromPattern(*scheme, false));
  if (host && *host != "*") {
    if (host->starts_with("*.")) {
      // "*.example.org" covers example.org itself and every name below it.
      host_ = caseInsensitiveRegex("([a-z0-9.-]*\\.)?" + regexFromPattern(std::string_view(*host).substr(2), false));
    } else {
      host_ = caseInsensitiveRegex(regexFromPattern(*host, false));
    }
  }
  if (port && *port != "*") port_ = integerValue(*port);
  if (path && *path != "/*") path_ = pathRegex(regexFromPattern(*path, true));
}

bool VLMWhitelistPattern::matches(const vlm::URL& url) const {
  if (scheme_ && !matchesWhole(scheme_, url.scheme())) return false;
  if (host_ && (url.host().empty() || !matchesWhole(host_, url.host()))) return false;
  if (port_ && url.port() != port_) return false;
  if (path_ && !matchesWhole(path_, url.path())) return false;
  return true;
}

// ---- VLMWhitelist ----

VLMWhitelist::VLMWhitelist(const std::vector<std::string>& origins) {
  for (const auto& origin : origins) addWhiteListEntry(origin);
}

void VLMWhitelist::addWhiteListEntry(const std::string& origin) {
  if (!whitelist_) return;

  if (origin == "*") {
    vlm::log("Unlimited access to network resources");
    whitelist_.reset();
    permittedSchemes_.reset();
    return;
  }

  re2::StringPiece groups[9];
  const re2::StringPiece text(origin.data(), origin.size());
  if (!originGrammar().Match(text, 0, text.size(), re2::RE2::ANCHOR_START, groups, 9)) return;
  const auto scheme = group(groups[2]);
  auto host = group(groups[3]);
  const auto port = group(groups[7]);
  const auto path = group(groups[8]);

  // Local files have no host; their entries name none but mean every file.
  if (scheme && !host) {
    const std::string lower = vlm::asciiLowercase(*scheme);
    if (lower == "file" || lower == "content") host = "*";
  }

  if (scheme) {
    whitelist_->emplace_back(scheme, host, port, path);
  } else {
    whitelist_->emplace_back(std::string("http"), host, port, path);
    whitelist_->emplace_back(std::string("https"), host, port, path);
  }

  if (permittedSchemes_ && scheme) {
    if (*scheme == "*") {
      permittedSchemes_.reset();
    } else {
      permittedSchemes_->insert(*scheme);
    }
  }
}

bool VLMWhitelist::schemeIsAllowed(const std::string& scheme) const {
  if (isNetworkScheme(scheme)) return true;
  return !permittedSchemes_ || permittedSchemes_->count(scheme) > 0;
}

bool VLMWhitelist::URLIsAllowed(const vlm::URL& url, bool logFailure) const {
  if (!whitelist_) return true;

  bool allowed = false;
  const std::string scheme = vlm::asciiLowercase(url.scheme());
  if (schemeIsAllowed(scheme)) {
    if (isNetworkScheme(scheme)) {
      // A network URL also passes on its host and path alone, under a
      // placeholder scheme, with port, query and fragment dropped.
      auto schemeless = vlm::URL::parse("vlm-default-scheme://" + url.host() + vlm::percentEncodePath(url.path()));
      if (schemeless && URLIsAllowed(*schemeless, false)) return true;
    }
    allowed = std::any_of(whitelist_->begin(), whitelist_->end(),
                          [&](const VLMWhitelistPattern& pattern) { return pattern.matches(url); });
  }
  if (!allowed && logFailure) vlm::log(errorStringForURL(url));
  return allowed;
}

std::string VLMWhitelist::errorStringForURL(const vlm::URL& url) const {
  std::string text = whitelistRejectionFormatString_;
  if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, url.absoluteString());
  return text;
}
