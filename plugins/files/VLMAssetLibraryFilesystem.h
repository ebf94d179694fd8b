#pragma once
// The read-only filesystem "assets-library": items of the device's photo
// library, named "assets-library://asset/asset.<EXT>?id=<id>&ext=<EXT>" or
// "vlmfile://localhost/assets-library/asset/asset.<EXT>?id=...". Reading,
// metadata and copying out into a local filesystem work; everything that
// would change the library is refused.
//
// The library answers on the main thread, on a later turn, like the phone's
// asset library: lookups and reads run on the background queue and their
// callbacks are dispatched to the main thread.
#include <memory>
#include <optional>
#include <string>

#include "plugins/files/VLMFileSystem.h"

namespace vlm::services {
class PhotoLibrary;
}

class VLMAssetLibraryFilesystem : public VLMFileSystem {
 public:
  // `library` may be null (no device services): then no item exists.
  VLMAssetLibraryFilesystem(std::string name, vlm::services::PhotoLibrary* library);

  // The photo-library URL of an item: a "vlmfile" URL with the prefix
  // "vlmfile://localhost/assets-library" cut off and put after "assets-library:/";
  // any other URL unchanged.
  static std::optional<vlm::URL> assetLibraryURLForLocalURL(const VLMFilesystemURL& url);
  static std::optional<std::string> getMimeTypeFromPath(const std::optional<std::string>& path);

  // VLMFileSystem
  VLMPluginResult::Ptr entryForLocalURI(const VLMFilesystemURL& url) override;
  VLMPluginResult::Ptr getFileForURL(const VLMFilesystemURL& baseURL, const std::string& requestedPath,
                                     const Json& options) override;
  VLMPluginResult::Ptr getParentForURL(const VLMFilesystemURL& url) override;
  VLMPluginResult::Ptr setMetadataForURL(const VLMFilesystemURL& url, const Json& metadata) override;
  VLMPluginResult::Ptr removeFileAtURL(const VLMFilesystemURL& url) override;
  VLMPluginResult::Ptr recursiveRemoveFileAtURL(const VLMFilesystemURL& url) override;
  VLMPluginResult::Ptr readEntriesAtURL(const VLMFilesystemURL& url) override;
  VLMPluginResult::Ptr truncateFileAtURL(const VLMFilesystemURL& url, std::uint64_t position) override;
  VLMPluginResult::Ptr writeToFileAtURL(const VLMFilesystemURL& url, const Bytes& data, bool append) override;
  void copyFileToURL(const VLMFilesystemURL& destURL, const std::string& newName,
                     const std::shared_ptr<VLMFileSystem>& srcFs, const VLMFilesystemURL& srcURL, bool copy,
                     ResultCallback callback) override;
  // start/end as for local files; end minus start not above 0 (end -1) reads from start to the item's end.
  void readFileAtURL(const VLMFilesystemURL& url, std::int64_t start, std::int64_t end, ReadCallback callback) override;
  void getFileMetadataForURL(const VLMFilesystemURL& url, ResultCallback callback) override;
  std::optional<Json> makeEntryForLocalURL(const VLMFilesystemURL& url) override;
  Json makeEntryForPath(const std::string& fullPath, bool isDirectory) override;

  // Not a path of the disk: the item's path (photo-library URL) or full path
  // ("vlmfile" URL), without a trailing "/".
  bool answersFilesystemPathForURL() const override { return true; }
  std::optional<std::string> filesystemPathForURL(const VLMFilesystemURL& url) override;

 private:
  vlm::services::PhotoLibrary* library_;
};
