#pragma once
// What every named filesystem of the file plugin does. The local filesystems
// (VLMLocalFilesystem) and the photo library implement it; the file plugin
// hands each file action to the filesystem a VLMFilesystemURL names.
//
// Results: "IO error N" is status IOException with the integer N as message,
// "error N" status Error with N, "OK entry" status OK with an entry
// dictionary ({"isFile", "isDirectory", "fullPath", "name", "filesystemName",
// "nativeURL"}). N is a file error code (VLMFileError).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Json.h"
#include "platform/runtime/URL.h"
#include "plugins/files/VLMFilesystemURL.h"
#include "shell/VLMPluginResult.h"

// The codes of the FileError interface of the W3C file system API.
enum VLMFileError : int {
  NOT_FOUND_ERR = 1,
  SECURITY_ERR = 2,
  ABORT_ERR = 3,
  NOT_READABLE_ERR = 4,
  ENCODING_ERR = 5,
  NO_MODIFICATION_ALLOWED_ERR = 6,
  INVALID_STATE_ERR = 7,
  SYNTAX_ERR = 8,
  INVALID_MODIFICATION_ERR = 9,
  QUOTA_EXCEEDED_ERR = 10,
  TYPE_MISMATCH_ERR = 11,
  PATH_EXISTS_ERR = 12,
};

// Filesystems are shared: make them with std::make_shared.
class VLMFileSystem : public std::enable_shared_from_this<VLMFileSystem> {
 public:
  using ResultCallback = std::function<void(VLMPluginResult::Ptr result)>;
  // Bytes (nullopt when nothing could be read), MIME type, file error code (0 = success).
  using ReadCallback = std::function<void(std::optional<Bytes> data, const std::string& mimeType, int errorCode)>;
  using URLTransformer = std::function<vlm::URL(const vlm::URL&)>;

  virtual ~VLMFileSystem() = default;

  virtual VLMPluginResult::Ptr entryForLocalURI(const VLMFilesystemURL& url) = 0;
  // `options` holds "create", "exclusive", "getDir" (numbers or booleans); null for none.
  virtual VLMPluginResult::Ptr getFileForURL(const VLMFilesystemURL& baseURL, const std::string& requestedPath,
                                             const Json& options) = 0;
  virtual VLMPluginResult::Ptr getParentForURL(const VLMFilesystemURL& url) = 0;
  virtual VLMPluginResult::Ptr setMetadataForURL(const VLMFilesystemURL& url, const Json& metadata) = 0;
  virtual VLMPluginResult::Ptr removeFileAtURL(const VLMFilesystemURL& url) = 0;
  virtual VLMPluginResult::Ptr recursiveRemoveFileAtURL(const VLMFilesystemURL& url) = 0;
  virtual VLMPluginResult::Ptr readEntriesAtURL(const VLMFilesystemURL& url) = 0;
  virtual VLMPluginResult::Ptr truncateFileAtURL(const VLMFilesystemURL& url, std::uint64_t position) = 0;
  virtual VLMPluginResult::Ptr writeToFileAtURL(const VLMFilesystemURL& url, const Bytes& data, bool append) = 0;
  // Called on the destination filesystem; `copy` false moves.
  virtual void copyFileToURL(const VLMFilesystemURL& destURL, const std::string& newName,
                             const std::shared_ptr<VLMFileSystem>& srcFs, const VLMFilesystemURL& srcURL, bool copy,
                             ResultCallback callback) = 0;
  // `end` -1 reads to the end of the file.
  virtual void readFileAtURL(const VLMFilesystemURL& url, std::int64_t start, std::int64_t end,
                             ReadCallback callback) = 0;
  virtual void getFileMetadataForURL(const VLMFilesystemURL& url, ResultCallback callback) = 0;
  // The entry of an existing item, or nullopt.
  virtual std::optional<Json> makeEntryForLocalURL(const VLMFilesystemURL& url) = 0;
  virtual Json makeEntryForPath(const std::string& fullPath, bool isDirectory) = 0;

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  // Applied to every "nativeURL"; may be empty.
  const URLTransformer& urlTransformer() const { return urlTransformer_; }
  void setUrlTransformer(URLTransformer transformer) { urlTransformer_ = std::move(transformer); }

  // Optional operations: callers check answersFilesystemPathForURL() /
  // answersURLforFilesystemPath() before using them.
  virtual bool answersFilesystemPathForURL() const { return false; }
  virtual std::optional<std::string> filesystemPathForURL(const VLMFilesystemURL& url) { return std::nullopt; }
  virtual bool answersURLforFilesystemPath() const { return false; }
  // The URL of a platform path in this filesystem, or nullopt when it lies outside.
  virtual std::optional<VLMFilesystemURL> URLforFilesystemPath(const std::string& path) { return std::nullopt; }

 private:
  std::string name_;
  URLTransformer urlTransformer_;
};
