#pragma once
// A parsed absolute URL (RFC 3986) with the operations the shell needs:
// file URLs, relative resolution, path components and percent-encoding.
#include <optional>
#include <string>
#include <string_view>

namespace vlm {

class URL {
 public:
  // nullopt when the text is not an absolute URL.
  static std::optional<URL> parse(std::string_view text);
  static URL fileURLWithPath(std::string_view absolutePath);

  const std::string& absoluteString() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  // The explicit port, or nullopt when the URL carries none.
  std::optional<int> port() const { return port_; }
  // Percent-decoded path (as written when it does not decode).
  std::string path() const;
  // The path as written, escapes and all.
  const std::string& encodedPath() const { return rawPath_; }
  const std::string& query() const { return query_; }        // without "?", empty when none
  const std::string& fragment() const { return fragment_; }  // without "#", empty when none
  bool hasQuery() const { return hasQuery_; }
  bool hasFragment() const { return hasFragment_; }
  bool isFileURL() const { return scheme_ == "file"; }
  std::string lastPathComponent() const;
  std::string pathExtension() const;

  // Resolves `reference` against this URL, as a browser does for a link.
  std::optional<URL> resolve(std::string_view reference) const;
  // This URL with `component` appended to its path (one "/" between them).
  URL appendingPathComponent(std::string_view component) const;

  bool operator==(const URL& other) const { return text_ == other.text_; }

 private:
  std::string text_, scheme_, host_, rawPath_, query_, fragment_;
  bool hasQuery_ = false, hasFragment_ = false;
  std::optional<int> port_;
};

// Percent-encodes every byte outside the characters a URL path allows
// (unreserved, sub-delims, ":", "@", "/").
std::string percentEncodePath(std::string_view text);
// Percent-encodes every byte outside the characters a URL fragment allows
// (the path set plus "?").
std::string percentEncodeFragment(std::string_view text);
// Decodes every "%XX" escape; nullopt for a malformed escape or an escaped
// NUL (which would cut a path short at the file system).
std::optional<std::string> percentDecode(std::string_view text);
// Percent-encodes a name or value of a form body or query the way the HTTP
// plugins have always sent them: everything but unreserved characters, "/"
// and "?" (so "a b&c" is "a%20b%26c").
std::string percentEncodeFormComponent(std::string_view text);

}  // namespace vlm
