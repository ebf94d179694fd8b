#pragma once
// A cookie and the process-wide cookie storage, which the shell's own HTTP
// client shares. Web views keep their own store (vlm::ui::HTTPCookieStore).
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vlm {

struct HTTPCookie {
  std::string name;
  std::string value;
  std::string domain;  // as given; a leading "." covers subdomains
  std::string path = "/";
  std::optional<std::chrono::system_clock::time_point> expires;  // none: a session cookie
  bool httpOnly = false;
  bool secure = false;

  bool sessionOnly() const { return !expires.has_value(); }
  bool operator==(const HTTPCookie&) const = default;
};

class HTTPCookieStorage {
 public:
  enum class AcceptPolicy { Always, Never, OnlyFromMainDocumentDomain };

  static HTTPCookieStorage& sharedHTTPCookieStorage();

  void setCookieAcceptPolicy(AcceptPolicy policy);
  AcceptPolicy cookieAcceptPolicy() const;
  // Replaces a cookie of the same name, domain and path; an expired one removes it.
  void setCookie(const HTTPCookie& cookie);
  void deleteCookie(const HTTPCookie& cookie);
  std::vector<HTTPCookie> cookies() const;
  void removeAll();

 private:
  mutable std::mutex mutex_;
  AcceptPolicy policy_ = AcceptPolicy::OnlyFromMainDocumentDomain;
  std::vector<HTTPCookie> cookies_;
};

}  // namespace vlm
