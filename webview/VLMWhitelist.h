#pragma once
// Access patterns: which URLs an "allow-navigation" or "allow-intent" entry of
// config.xml admits. An entry ("href") names a scheme, a host, a port and a
// path, each of which may be left out or written with wildcards.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/URL.h"

namespace re2 {
class RE2;
}

class VLMWhitelistPattern {
 public:
  // The regular expression text matching `pattern` literally: every
  // metacharacter escaped ("/" too), ending in "$". With wildcards a "*" matches
  // any run of characters, and a trailing "/*" may be left out altogether, so
  // "/docs/*" also matches "/docs".
  static std::string regexFromPattern(std::string_view pattern, bool allowWildcards);

  // initWithScheme:host:port:path:. A part that is absent (or the wildcard
  // "*", "/*" for the path) matches anything.
  VLMWhitelistPattern(const std::optional<std::string>& scheme, const std::optional<std::string>& host,
                      const std::optional<std::string>& port, const std::optional<std::string>& path);

  // True when every part the pattern has holds for `url`.
  bool matches(const vlm::URL& url) const;

  bool hasScheme() const { return scheme_ != nullptr; }
  bool hasHost() const { return host_ != nullptr; }
  std::optional<int> port() const { return port_; }
  bool hasPath() const { return path_ != nullptr; }

 private:
  std::shared_ptr<const re2::RE2> scheme_, host_, path_;
  std::optional<int> port_;
};

class VLMWhitelist {
 public:
  // initWithArray: the origin texts added in order.
  explicit VLMWhitelist(const std::vector<std::string>& origins = {});

  void addWhiteListEntry(const std::string& origin);
  bool schemeIsAllowed(const std::string& scheme) const;
  bool URLIsAllowed(const vlm::URL& url) const { return URLIsAllowed(url, true); }
  bool URLIsAllowed(const vlm::URL& url, bool logFailure) const;
  std::string errorStringForURL(const vlm::URL& url) const;

  // nullopt: every URL is allowed (after the entry "*").
  const std::optional<std::vector<VLMWhitelistPattern>>& whitelist() const { return whitelist_; }
  // nullopt: every scheme is allowed.
  const std::optional<std::set<std::string>>& permittedSchemes() const { return permittedSchemes_; }
  const std::string& whitelistRejectionFormatString() const { return whitelistRejectionFormatString_; }

 private:
  std::optional<std::vector<VLMWhitelistPattern>> whitelist_{std::in_place};
  std::optional<std::set<std::string>> permittedSchemes_{std::in_place};
  std::string whitelistRejectionFormatString_ = "ERROR whitelist rejection: url='%@'";
};
