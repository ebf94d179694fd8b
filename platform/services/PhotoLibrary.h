#pragma once
// The device's photo library: the pictures and videos the user keeps, each
// with an identifier that stays the same from one run to the next. Items are
// named by URLs "assets-library://asset/asset.<EXT>?id=<identifier>&ext=<EXT>".
// Backends: the user's Pictures folder (platform/linux) and a folder of
// fixtures with a scripted authorization (platform/sim); both are a
// FolderPhotoLibrary. Every operation is safe from any thread and may block
// (it touches the disk), so callers run it off the main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Json.h"
#include "platform/runtime/URL.h"

namespace vlm::services {

enum class PhotoAuthorizationStatus {
  NotDetermined,  // the user has not been asked; reads go ahead
  Restricted,     // the device does not allow access
  Denied,         // the user refused access
  Authorized,
};

// "notDetermined", "restricted", "denied", "authorized".
const char* photoAuthorizationStatusName(PhotoAuthorizationStatus status);
std::optional<PhotoAuthorizationStatus> photoAuthorizationStatusFromName(const std::string& name);

inline constexpr int kPhotoLibraryAccessDenied = 1;
inline constexpr int kPhotoLibraryReadFailed = 2;
inline constexpr int kPhotoLibraryWriteFailed = 3;

struct PhotoLibraryError {
  int code = kPhotoLibraryReadFailed;
  std::string localizedDescription;
};
// The error every operation answers while access is refused.
PhotoLibraryError photoLibraryAccessDeniedError();

struct PhotoItem {
  std::string identifier;  // stable across runs
  std::string fileName;    // the item's own file name, e.g. "beach.jpg"
  std::string extension;   // upper case, without the dot ("JPG"); may be empty
  std::string mimeType;    // "" when the type is unknown
  std::uint64_t size = 0;  // bytes
  // When the picture was taken or last changed, in milliseconds since 1970-01-01 UTC.
  std::optional<double> date;

  // "assets-library://asset/asset.<EXT>?id=<identifier>&ext=<EXT>".
  std::string url() const;
};

// The identifier in the "id" query member of an item URL, nullopt when there is none.
std::optional<std::string> photoIdentifierFromURL(const vlm::URL& url);

class PhotoLibrary {
 public:
  virtual ~PhotoLibrary() = default;

  virtual PhotoAuthorizationStatus authorizationStatus() = 0;

  // Every item, in a stable order. nullopt (with `error`) when access is refused.
  virtual std::optional<std::vector<PhotoItem>> items(PhotoLibraryError& error) = 0;
  // The item an item URL names. nullopt with `error` unset when there is no
  // such item; nullopt with `error` set when access is refused.
  virtual std::optional<PhotoItem> itemForURL(const vlm::URL& url, std::optional<PhotoLibraryError>& error) = 0;
  // Up to `length` bytes of the item from `offset` (fewer at its end, none
  // past it); nullopt with `error` when refused or unreadable.
  virtual std::optional<Bytes> readBytes(const PhotoItem& item, std::uint64_t offset, std::uint64_t length,
                                         PhotoLibraryError& error) = 0;
  // Adds a picture or video; `extension` names its type ("png", "mp4").
  // The new item, or nullopt with `error`.
  virtual std::optional<PhotoItem> save(const Bytes& data, const std::string& extension, PhotoLibraryError& error) = 0;
};

}  // namespace vlm::services
