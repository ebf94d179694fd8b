/*
 * Keeps a process-wide count of running network activity behind a lock, and separately judges,
 * without any state, whether a header may go into a request.
 */
#include "platform/services/HTTPClient.h"

#include <mutex>

#include "platform/runtime/Format.h"

namespace vlm::services {

namespace {
std::mutex activityMutex;
int activityCount = 0;
}  // namespace

// The desktop has no status-bar spinner to show; the count is what remains.
void startNetworkActivity() {
  std::lock_guard lock(activityMutex);
  ++activityCount;
}

void stopNetworkActivity() {
  std::lock_guard lock(activityMutex);
  // An unmatched stop at 0 is dropped; a count of -1 would make the next start read as 0.
  if (activityCount > 0) --activityCount;
}

int networkActivityCount() {
  std::lock_guard lock(activityMutex);
  return activityCount;
}

namespace {

// RFC 9110 5.6.2: tchar = "!" / "#" / "$" / "%" / "&" / "'" / "*" / "+" / "-"
// / "." / "^" / "_" / "`" / "|" / "~" / DIGIT / ALPHA
bool isTokenCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> headerProblem(std::string_view name, std::string_view value) {
  // The message quotes the name only up to its first CR, LF or NUL, so "X-A\r\nB" is shown as
  // "X-A". The explicit length 3 keeps the NUL in the set, which a plain literal would lose.
  const std::string shown(name.substr(0, name.find_first_of(std::string_view("\r\n\0", 3))));
  if (name.empty()) return std::string("A header has an empty name.");
  for (char c : name)
    if (!isTokenCharacter(c)) return format("The header name \"%s\" is not a valid token.", shown.c_str());
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return format("The value of the header \"%s\" contains a line break or NUL.", shown.c_str());
  return std::nullopt;
}

}  // namespace vlm::services
