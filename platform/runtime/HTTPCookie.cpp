/*
 * Applies the accept policy and expiry rules in front of the cookie engine, which holds the
 * cookies. The mutex guards only the policy.
 */
#include "platform/runtime/HTTPCookie.h"

#include <algorithm>

namespace vlm {

void HTTPCookieStorage::setCookieAcceptPolicy(AcceptPolicy policy) {
  std::lock_guard lock(mutex_);
  policy_ = policy;
}

HTTPCookieStorage::AcceptPolicy HTTPCookieStorage::cookieAcceptPolicy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}

void HTTPCookieStorage::setCookie(const HTTPCookie& cookie) {
  // The getter locks and unlocks by itself, so no lock is held during engine calls. Calling it
  // with mutex_ held would deadlock.
  if (cookieAcceptPolicy() == AcceptPolicy::Never) return;
  if (cookie.expires && *cookie.expires <= std::chrono::system_clock::now()) {
    engine_.remove(cookie);
    return;
  }
  engine_.store(cookie);
}

void HTTPCookieStorage::deleteCookie(const HTTPCookie& cookie) { engine_.remove(cookie); }

std::vector<HTTPCookie> HTTPCookieStorage::cookies() const {
  auto all = engine_.cookies();
  const auto now = std::chrono::system_clock::now();
  // Filters the returned list only; the engine's cookies are untouched.
  all.erase(std::remove_if(all.begin(), all.end(), [&](const HTTPCookie& c) { return c.expires && *c.expires <= now; }),
            all.end());
  return all;
}

void HTTPCookieStorage::removeAll() { engine_.removeAll(); }

}  // namespace vlm
