/*
 * Translates photo authorization statuses to and from text through one shared table, and builds
 * item URLs and reads the identifier back out of them.
 */
#include "platform/services/PhotoLibrary.h"

namespace vlm::services {

namespace {

struct StatusName {
  PhotoAuthorizationStatus status;
  const char* name;
};

constexpr StatusName kStatusNames[] = {
    {PhotoAuthorizationStatus::NotDetermined, "notDetermined"},
    {PhotoAuthorizationStatus::Restricted, "restricted"},
    {PhotoAuthorizationStatus::Denied, "denied"},
    {PhotoAuthorizationStatus::Authorized, "authorized"},
};

}  // namespace

const char* photoAuthorizationStatusName(PhotoAuthorizationStatus status) {
  for (const auto& entry : kStatusNames)
    if (entry.status == status) return entry.name;
  return "notDetermined";
}

// The match is exact and case-sensitive; unknown text gives nullopt rather than a default status.
std::optional<PhotoAuthorizationStatus> photoAuthorizationStatusFromName(const std::string& name) {
  for (const auto& entry : kStatusNames)
    if (name == entry.name) return entry.status;
  return std::nullopt;
}

PhotoLibraryError photoLibraryAccessDeniedError() {
  return {kPhotoLibraryAccessDenied, "The user has denied the application access to their photos."};
}

std::string PhotoItem::url() const {
  return "assets-library://asset/asset." + extension + "?id=" + identifier + "&ext=" + extension;
}

std::optional<std::string> photoIdentifierFromURL(const vlm::URL& url) {
  const std::string& query = url.query();
  std::size_t start = 0;
  // With "ext=JPG&id=42", the first member ends at 7, the next starts at 8, and "42" is decoded.
  // The last member sets start to size + 1, which ends the loop.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string member = query.substr(start, end - start);
    // Searching only at position 0 makes this a prefix test, so "uuid=7" does not match.
    if (member.rfind("id=", 0) == 0) return vlm::percentDecode(std::string_view(member).substr(3));
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace vlm::services
