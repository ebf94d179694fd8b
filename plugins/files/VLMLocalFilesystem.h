#pragma once
// A filesystem backed by one directory of the app's sandbox (or the bundle,
// or "/"). Every path it touches is kept inside that directory: ".." never
// climbs above the root, and symbolic links that lead out of it are refused
// with SECURITY_ERR, unless the root is "/". The directory is reached through
// the platform's vlm::services::SandboxedDirectory, which resolves each path
// beneath the root's descriptor, so a link swapped in mid-operation cannot
// lead out either.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/services/FileSystemAccess.h"
#include "plugins/files/VLMFileSystem.h"

class VLMLocalFilesystem : public VLMFileSystem {
 public:
  // The extended attribute that holds the excluded-from-backup flag.
  static constexpr const char* kExcludeFromBackupAttribute = vlm::services::kExcludeFromBackupAttribute;

  // `access`: the platform's file system (the process-wide default where no
  // platform services are installed).
  VLMLocalFilesystem(std::string name, std::string root,
                     vlm::services::FileSystemAccess& access = vlm::services::defaultFileSystemAccess());

  const std::string& fsRoot() const { return fsRoot_; }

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
  void readFileAtURL(const VLMFilesystemURL& url, std::int64_t start, std::int64_t end, ReadCallback callback) override;
  void getFileMetadataForURL(const VLMFilesystemURL& url, ResultCallback callback) override;
  std::optional<Json> makeEntryForLocalURL(const VLMFilesystemURL& url) override;
  Json makeEntryForPath(const std::string& fullPath, bool isDirectory) override;

  bool answersFilesystemPathForURL() const override { return true; }
  std::optional<std::string> filesystemPathForURL(const VLMFilesystemURL& url) override;
  bool answersURLforFilesystemPath() const override { return true; }
  std::optional<VLMFilesystemURL> URLforFilesystemPath(const std::string& path) override;

  // The platform path of a full path: the root followed by the full path
  // without its query, ".." resolved so it never leaves the root, no
  // trailing "/" (except for "/" itself).
  std::string filesystemPathForFullPath(const std::string& fullPath) const;
  // The part of a platform path below the root, or nullopt when the path is
  // not the root or inside it.
  std::optional<std::string> fullPathForFileSystemPath(const std::string& path) const;
  std::optional<VLMFilesystemURL> URLforFullPath(const std::optional<std::string>& fullPath) const;

  // Drops "/"-separated ".." components with the one before each (if any);
  // "." and empty components stay. "a/b/../../c" -> "c", "/../x" -> "/x".
  static std::string normalizePath(std::string_view path);
  static std::string stripQueryParametersFromPath(std::string_view path);
  static bool valueForKeyIsNumber(const Json& dictionary, const std::string& key);

  // False when `dest` is `src` itself or lies inside it.
  static bool canCopyMoveSrc(const std::string& src, const std::string& dest);
  // The type of an existing file ("application/octet-stream" when unknown),
  // nullopt when none exists; `path` is looked up outside any root.
  static std::optional<std::string> mimeTypeForFileAtPath(const std::string& path);
  // The type of a path's extension, nullopt when unknown.
  static std::optional<std::string> getMimeTypeFromPath(const std::optional<std::string>& path);

  // The components of a full path below the root, as the sandboxed
  // directory takes them: "/a/../b/c?x" -> "b/c".
  static std::string relativePathForFullPath(const std::string& fullPath);

 private:
  std::string nativeURLForFullPath(const std::string& fullPath) const;
  // Removes the item at `relative` (a tree when `recursive`) and answers as
  // both removal actions do.
  VLMPluginResult::Ptr doRemove(const std::string& relative, bool recursive);

  std::string fsRoot_;
  std::shared_ptr<vlm::services::SandboxedDirectory> directory_;
};
