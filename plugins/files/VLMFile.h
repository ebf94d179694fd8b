#pragma once
// The file plugin (service "File"): owns the named filesystems, turns the URL
// arguments of the file actions into VLMFilesystemURLs and hands each action
// to the filesystem that owns the URL. Other plugins reach files through it
// (getDirectoryEntry, fileSystemURLforLocalPath, ...).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugins/files/VLMFileSystem.h"

namespace vlm::services {
class FileSystemAccess;
}
#include "shell/VLMPlugin.h"

class VLMFile : public VLMNamedPlugin<VLMFile> {
 public:
  static constexpr const char* kClassName = "VLMFile";

  // Makes a filesystem that lives outside this folder (the photo library
  // under "assets-library"); registered once per process, before any file
  // plugin starts.
  using FilesystemFactory = std::function<std::shared_ptr<VLMFileSystem>(VLMFile& plugin)>;
  static void registerFilesystemFactory(const std::string& name, FilesystemFactory factory);

  // The file plugin that started last (the URL protocol serves its filesystems).
  static std::shared_ptr<VLMFile> currentFilePlugin();

  const VLMActionTable& actions() const override;
  void pluginInitialize() override;

  // ---- actions ----
  void requestFileSystem(const VLMInvokedUrlCommand& command);
  void requestAllFileSystems(const VLMInvokedUrlCommand& command);
  void requestAllPaths(const VLMInvokedUrlCommand& command);
  void resolveLocalFileSystemURI(const VLMInvokedUrlCommand& command);
  void getFile(const VLMInvokedUrlCommand& command);
  void getDirectory(const VLMInvokedUrlCommand& command);
  void getParent(const VLMInvokedUrlCommand& command);
  void setMetadata(const VLMInvokedUrlCommand& command);
  void remove(const VLMInvokedUrlCommand& command);
  void removeRecursively(const VLMInvokedUrlCommand& command);
  void copyTo(const VLMInvokedUrlCommand& command);
  void moveTo(const VLMInvokedUrlCommand& command);
  void getFileMetadata(const VLMInvokedUrlCommand& command);
  void readEntries(const VLMInvokedUrlCommand& command);
  void readAsText(const VLMInvokedUrlCommand& command);
  void readAsDataURL(const VLMInvokedUrlCommand& command);
  void readAsArrayBuffer(const VLMInvokedUrlCommand& command);
  void readAsBinaryString(const VLMInvokedUrlCommand& command);
  void truncate(const VLMInvokedUrlCommand& command);
  void write(const VLMInvokedUrlCommand& command);
  void testFileExists(const VLMInvokedUrlCommand& command);
  void testDirectoryExists(const VLMInvokedUrlCommand& command);
  void getFreeDiskSpace(const VLMInvokedUrlCommand& command);
  void _getLocalFilesystemPath(const VLMInvokedUrlCommand& command);

  // ---- operations for other code ----
  void registerFilesystem(const std::shared_ptr<VLMFileSystem>& fileSystem);
  std::shared_ptr<VLMFileSystem> fileSystemByName(const std::string& name) const;
  std::shared_ptr<VLMFileSystem> filesystemForURL(const std::optional<VLMFilesystemURL>& url) const;
  // A "file://" URL string (links resolved) or a filesystem URL string.
  std::optional<VLMFilesystemURL> fileSystemURLforArg(const std::string& urlArg) const;
  // The URL in the filesystem with the deepest root containing the path; on
  // a tie the earlier registered filesystem. nullopt when none contains it.
  std::optional<VLMFilesystemURL> fileSystemURLforLocalPath(const std::string& localPath) const;
  std::optional<Json> makeEntryForPath(const std::string& fullPath, const std::string& fsName, bool isDirectory) const;
  std::optional<Json> makeEntryForLocalURL(const VLMFilesystemURL& url) const;
  std::optional<Json> makeEntryForURL(const vlm::URL& url) const;
  // The entry of a platform path (the HTTP plugin's downloads), nullopt outside every filesystem.
  std::optional<Json> getDirectoryEntry(const std::string& target, bool isDirectory) const;
  std::optional<std::string> filesystemPathForURL(const VLMFilesystemURL& url) const;
  static std::optional<std::string> getMimeTypeFromPath(const std::string& fullPath);
  // Free bytes of the volume holding `path`, nullopt when unknown.
  std::optional<std::uint64_t> checkFreeDiskSpace(const std::string& path) const;
  // Percent-decodes once, then escapes what URLs do not allow; nullopt when it does not decode.
  static std::optional<std::string> encodePath(const std::string& path);

  // ---- start-up steps ----
  std::vector<std::string> getExtraFileSystemsPreference() const;
  // Name -> root of every filesystem "iosextrafilesystems" may name, in table order.
  std::vector<std::pair<std::string, std::string>> getAvailableFileSystems() const;
  void registerExtraFileSystems(const std::vector<std::string>& filesystems,
                                const std::vector<std::pair<std::string, std::string>>& available);
  // Marks a directory excluded from backup; false when the file system refuses.
  bool makeNonSyncable(const std::string& path);
  // The platform's file system (see files() in the .cpp for the fallback).
  vlm::services::FileSystemAccess& files() const;

  const std::string& rootDocsPath() const { return rootDocsPath_; }
  const std::string& appLibraryPath() const { return appLibraryPath_; }
  const std::string& appTempPath() const { return appTempPath_; }
  const std::vector<std::shared_ptr<VLMFileSystem>>& fileSystems() const { return fileSystems_; }

  // Reads free space for checkFreeDiskSpace (the platform's file system unless replaced, e.g. by tests).
  std::function<std::optional<std::uint64_t>(const std::string& path)> freeSpaceReader;

 private:
  const Json& settings() const;
  void send(const VLMPluginResult::Ptr& result, const VLMInvokedUrlCommand& command) const;
  // The argument at `index` as a filesystem URL and its owner; null owner when none.
  std::pair<std::optional<VLMFilesystemURL>, std::shared_ptr<VLMFileSystem>> urlArgument(
      const VLMInvokedUrlCommand& command, std::size_t index) const;
  void copyOrMove(const VLMInvokedUrlCommand& command, bool copy);
  // Reads [start, end) of the file at argument 0 in the background; `answer`
  // turns the bytes into the result.
  void readInBackground(const VLMInvokedUrlCommand& command, std::size_t startIndex,
                        std::function<VLMPluginResult::Ptr(Bytes data, const std::string& mimeType)> answer);

  std::string rootDocsPath_;
  std::string appLibraryPath_;
  std::string appTempPath_;
  std::vector<std::shared_ptr<VLMFileSystem>> fileSystems_;
};
