#pragma once
// A cookie and the process-wide cookie storage, which the shell's own HTTP
// client shares. Web views keep their own store (vlm::ui::HTTPCookieStore).
//
// The storage keeps no cookies of its own: it is an adapter over the cookie
// engine of the HTTP client (libcurl's, which knows the public suffixes), so
// what a page injects and what servers set live in one place and obey one
// set of domain rules.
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

// Where the cookies live. Thread-safe: curl's share handle keeps its own
// locks, so the store may be read from any thread.
class HTTPCookieEngine {
 public:
  virtual ~HTTPCookieEngine() = default;
  // Replaces a cookie of the same name, domain and path.
  virtual void store(const HTTPCookie& cookie) = 0;
  virtual void remove(const HTTPCookie& cookie) = 0;
  virtual std::vector<HTTPCookie> cookies() const = 0;
  virtual void removeAll() = 0;
};

class HTTPCookieStorage {
 public:
  enum class AcceptPolicy { Always, Never, OnlyFromMainDocumentDomain };

  // The process's storage, over the engine of the process's HTTP client.
  // Defined by the backend that makes the requests (platform/linux).
  static HTTPCookieStorage& sharedHTTPCookieStorage();

  explicit HTTPCookieStorage(HTTPCookieEngine& engine) : engine_(engine) {}

  // Under Never, neither setCookie nor a response stores anything, and
  // requests go without the stored cookies.
  void setCookieAcceptPolicy(AcceptPolicy policy);
  AcceptPolicy cookieAcceptPolicy() const;
  // Replaces a cookie of the same name, domain and path; an expired one removes it.
  void setCookie(const HTTPCookie& cookie);
  void deleteCookie(const HTTPCookie& cookie);
  // The cookies that have not expired.
  std::vector<HTTPCookie> cookies() const;
  void removeAll();

 private:
  HTTPCookieEngine& engine_;
  mutable std::mutex mutex_;
  AcceptPolicy policy_ = AcceptPolicy::OnlyFromMainDocumentDomain;
};

}  // namespace vlm
