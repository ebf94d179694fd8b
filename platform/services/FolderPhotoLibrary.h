#pragma once
// A photo library kept as a folder of picture and video files: every file
// below the folder whose type is image/* or video/* is an item. An item's
// identifier is derived from its path relative to the folder, so it stays the
// same from run to run and names the same file as long as the file keeps its
// place. Hidden files and folders and symbolic links are not items, so no
// item leads out of the folder.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/services/PhotoLibrary.h"

namespace vlm::services {

class PermissionStore;

class FolderPhotoLibrary : public PhotoLibrary {
 public:
  explicit FolderPhotoLibrary(std::string folder);

  std::string folder() const;
  void setFolder(std::string folder);
  // A fixed answer (the simulated device's scripted state); nullopt derives
  // it from the folder: Denied when the folder exists but cannot be read.
  void setAuthorizationStatus(std::optional<PhotoAuthorizationStatus> status);
  // The shell's own record of the user's answer, its "photos" entry: a
  // refusal there refuses the library, and until the user has answered the
  // library is not determined. Without a store only the folder decides.
  void setConsent(PermissionStore* store);

  // The identifier of a path relative to the folder: the first 128 bits of
  // its SHA-256, upper-case hex in 8-4-4-4-12 groups.
  static std::string identifierForRelativePath(const std::string& relativePath);

  // The item a file path names when the file lies inside the folder (a
  // picker hands back paths); nullopt for any other path.
  std::optional<PhotoItem> itemForPath(const std::string& path) const;

  PhotoAuthorizationStatus authorizationStatus() override;
  std::optional<std::vector<PhotoItem>> items(PhotoLibraryError& error) override;
  std::optional<PhotoItem> itemForURL(const vlm::URL& url, std::optional<PhotoLibraryError>& error) override;
  std::optional<Bytes> readBytes(const PhotoItem& item, std::uint64_t offset, std::uint64_t length,
                                 PhotoLibraryError& error) override;
  std::optional<PhotoItem> save(const Bytes& data, const std::string& extension, PhotoLibraryError& error) override;

 private:
  bool refused();
  // Walks the folder; identifier -> relative path. Called with the lock held.
  std::map<std::string, std::string> scanLocked() const;
  std::optional<PhotoItem> itemAtLocked(const std::string& relativePath) const;
  std::optional<std::string> relativePathLocked(const std::string& identifier);

  mutable std::mutex mutex_;
  std::string folder_;
  std::optional<PhotoAuthorizationStatus> forcedStatus_;
  PermissionStore* consent_ = nullptr;
  std::map<std::string, std::string> known_;  // the last walk, identifier -> relative path
};

}  // namespace vlm::services
