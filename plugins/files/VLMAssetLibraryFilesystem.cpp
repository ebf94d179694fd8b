/*
 * Presents items of the photo library through the same interface as a local folder, for reading
 * only. Entries are built from the text of the URL alone, so making one never asks the library.
 * Reads and metadata requests turn the URL into an "assets-library" URL, look the item up on a
 * background thread and then dispatch the answer to the main thread. Operations that would change
 * something answer at once with a fixed error. The one field the class adds is the library
 * pointer; when it is null, lookups end as not found.
 */
#include "plugins/files/VLMAssetLibraryFilesystem.h"

#include <algorithm>

#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "platform/services/PhotoLibrary.h"
#include "plugins/files/VLMLocalFilesystem.h"

namespace {

using Ptr = VLMPluginResult::Ptr;
using vlm::services::PhotoItem;
using vlm::services::PhotoLibraryError;

constexpr std::string_view kLocalPrefix = "vlmfile://localhost/assets-library";

Ptr ioError(int code) { return VLMPluginResult::resultWithStatusMessageAsInt(VLMCommandStatus::IOException, code); }

// The last "/"-component of the path part, with the query (which may itself
// hold a "/") put back after it.
std::string lastComponentKeepingQuery(const std::string& fullPath) {
  const auto query = fullPath.find('?');
  std::string path = fullPath.substr(0, query);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // A lone "/" stays "/", and text without a "/" is taken whole. For "/asset/asset.JPG?id=A/B" the
  // path part is "/asset/asset.JPG", so name is "asset.JPG" here and "asset.JPG?id=A/B" once the
  // query is added.
  std::string name = path == "/" ? path : path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (query != std::string::npos) name += fullPath.substr(query);
  return name;
}

// The loop stops at one character, so "/" survives while "/a//" becomes "/a".
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// What a lookup found: the item, or why not (no item: code 1; refused: code 2 and the error).
struct Lookup {
  std::optional<PhotoItem> item;
  // Starts as not found, so the early return of lookUp has nothing to set; 0 goes together with a
  // filled item.
  int code = NOT_FOUND_ERR;
  std::optional<PhotoLibraryError> error;
};

// Three outcomes: an item gives code 0, an error from the library gives SECURITY_ERR and is kept
// for its text, and neither leaves NOT_FOUND_ERR. A null library or a URL that could not be parsed
// counts as not found without asking the library.
Lookup lookUp(vlm::services::PhotoLibrary* library, const std::optional<vlm::URL>& url) {
  Lookup found;
  if (!library || !url) return found;
  found.item = library->itemForURL(*url, found.error);
  if (found.item) found.code = 0;
  else if (found.error) found.code = SECURITY_ERR;
  return found;
}

}  // namespace

// The library is not owned: it must outlive this object and the background work started here,
// which copies the raw pointer.
VLMAssetLibraryFilesystem::VLMAssetLibraryFilesystem(std::string name, vlm::services::PhotoLibrary* library)
    : library_(library) {
  setName(std::move(name));
}

std::optional<vlm::URL> VLMAssetLibraryFilesystem::assetLibraryURLForLocalURL(const VLMFilesystemURL& url) {
  if (!url.url()) return std::nullopt;
  if (url.url()->scheme() != "vlmfile") return url.url();
  std::string text = url.url()->absoluteString();
  if (text.rfind(kLocalPrefix, 0) == 0) text.erase(0, kLocalPrefix.size());
  return vlm::URL::parse("assets-library:/" + text);
}

std::optional<std::string> VLMAssetLibraryFilesystem::getMimeTypeFromPath(const std::optional<std::string>& path) {
  return VLMLocalFilesystem::getMimeTypeFromPath(path);
}

// ---- entries ----

VLMPluginResult::Ptr VLMAssetLibraryFilesystem::entryForLocalURI(const VLMFilesystemURL& url) {
  // Whether the item exists is found out when it is read.
  auto entry = makeEntryForLocalURL(url);
  // The entry is missing just when the URL has no full path.
  if (!entry) return ioError(NOT_FOUND_ERR);
  return VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK, *entry);
}

std::optional<Json> VLMAssetLibraryFilesystem::makeEntryForLocalURL(const VLMFilesystemURL& url) {
  if (!url.fullPath()) return std::nullopt;
  // Photo items are described as files; a directory entry arises when a caller asks
  // makeEntryForPath for one, as VLMFile does for the root "/".
  return makeEntryForPath(*url.fullPath(), false);
}

// Only "fullPath" gains the trailing "/" of a directory; "name" and "nativeURL" are built from the
// path as it was passed.
Json VLMAssetLibraryFilesystem::makeEntryForPath(const std::string& fullPath, bool isDirectory) {
  std::string path = fullPath;
  if (isDirectory && (path.empty() || path.back() != '/')) path += "/";
  std::string nativeURL = "assets-library:/" + fullPath;
  // Text that does not parse keeps its untransformed form, so the entry is still complete.
  if (auto parsed = vlm::URL::parse(nativeURL)) {
    const vlm::URL transformed = urlTransformer() ? urlTransformer()(*parsed) : *parsed;
    nativeURL = transformed.absoluteString();
  }
  Json entry = Json::object();
  entry["isFile"] = !isDirectory;
  entry["isDirectory"] = isDirectory;
  entry["fullPath"] = path;
  entry["name"] = lastComponentKeepingQuery(fullPath);
  entry["filesystemName"] = name();
  entry["nativeURL"] = nativeURL;
  return entry;
}

std::optional<std::string> VLMAssetLibraryFilesystem::filesystemPathForURL(const VLMFilesystemURL& url) {
  if (!url.url()) return std::nullopt;
  if (url.url()->scheme() == "assets-library") return withoutTrailingSlash(url.url()->path());
  if (!url.fullPath()) return std::nullopt;
  return withoutTrailingSlash(*url.fullPath());
}

// ---- refused: the photo library is read-only here ----

VLMPluginResult::Ptr VLMAssetLibraryFilesystem::getFileForURL(const VLMFilesystemURL&, const std::string&,
                                                              const Json&) {
  return VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::MalformedUrlException,
                                                          "getFile not supported for assets-library URLs.");
}

VLMPluginResult::Ptr VLMAssetLibraryFilesystem::getParentForURL(const VLMFilesystemURL&) {
  return ioError(NOT_READABLE_ERR);
}

VLMPluginResult::Ptr VLMAssetLibraryFilesystem::setMetadataForURL(const VLMFilesystemURL&, const Json&) {
  return VLMPluginResult::resultWithStatus(VLMCommandStatus::Error);
}

VLMPluginResult::Ptr VLMAssetLibraryFilesystem::removeFileAtURL(const VLMFilesystemURL&) {
  return ioError(INVALID_MODIFICATION_ERR);
}

VLMPluginResult::Ptr VLMAssetLibraryFilesystem::recursiveRemoveFileAtURL(const VLMFilesystemURL&) {
  return VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::MalformedUrlException,
                                                          "removeRecursively not supported for assets-library URLs.");
}

VLMPluginResult::Ptr VLMAssetLibraryFilesystem::readEntriesAtURL(const VLMFilesystemURL&) {
  return VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::MalformedUrlException,
                                                          "readEntries not supported for assets-library URLs.");
}

VLMPluginResult::Ptr VLMAssetLibraryFilesystem::truncateFileAtURL(const VLMFilesystemURL&, std::uint64_t) {
  return ioError(NO_MODIFICATION_ALLOWED_ERR);
}

VLMPluginResult::Ptr VLMAssetLibraryFilesystem::writeToFileAtURL(const VLMFilesystemURL&, const Bytes&, bool) {
  return ioError(NO_MODIFICATION_ALLOWED_ERR);
}

// This refuses the library as a destination; copying out of it is done by the destination
// filesystem's own copyFileToURL. The callback runs before this returns, on the caller's thread,
// unlike those of the reading methods below.
void VLMAssetLibraryFilesystem::copyFileToURL(const VLMFilesystemURL&, const std::string&,
                                              const std::shared_ptr<VLMFileSystem>&, const VLMFilesystemURL&, bool,
                                              ResultCallback callback) {
  callback(ioError(INVALID_MODIFICATION_ERR));
}

// ---- reading ----

void VLMAssetLibraryFilesystem::readFileAtURL(const VLMFilesystemURL& url, std::int64_t start, std::int64_t end,
                                              ReadCallback callback) {
  // Held by both lambdas, so this object lives until the callback has run even if its owner lets
  // go of it meanwhile.
  auto keep = shared_from_this();
  // The URL is converted before the thread changes, because the reference url may no longer be
  // valid when the background work starts.
  vlm::runInBackground([keep, library = library_, libraryURL = assetLibraryURLForLocalURL(url), start, end,
                        callback = std::move(callback)]() mutable {
    Lookup found = lookUp(library, libraryURL);
    std::optional<Bytes> data;
    std::string mimeType;
    int code = found.code;
    if (found.item) {
      const std::uint64_t offset = start > 0 ? static_cast<std::uint64_t>(start) : 0;
      // Start 10 and end 30 ask for 20 bytes from offset 10. Start 10 and end -1 differ by -11, so
      // the whole item size is asked for from offset 10, and readBytes is relied on to stop at the
      // item's end.
      const std::uint64_t length =
          end - start > 0 ? static_cast<std::uint64_t>(end - start) : found.item->size;
      PhotoLibraryError error;
      data = library->readBytes(*found.item, offset, length, error);
      if (data) {
        mimeType = found.item->mimeType;
      } else {
        // Refused between the lookup and the read, or the file went away.
        code = error.code == vlm::services::kPhotoLibraryAccessDenied ? SECURITY_ERR : NOT_READABLE_ERR;
        // Kept so that the log line below has a text for a refusal at the read as well as at the
        // lookup; other read failures are not logged.
        if (code == SECURITY_ERR) found.error = error;
      }
    }
    if (code == SECURITY_ERR && found.error) vlm::log("Error: " + found.error->localizedDescription);
    // The callback can rely on code being 0 exactly when data is present.
    vlm::dispatchToMain([keep, data = std::move(data), mimeType, code, callback = std::move(callback)]() mutable {
      callback(std::move(data), mimeType, code);
    });
  });
}

void VLMAssetLibraryFilesystem::getFileMetadataForURL(const VLMFilesystemURL& url, ResultCallback callback) {
  auto keep = shared_from_this();
  vlm::runInBackground([keep, library = library_, libraryURL = assetLibraryURLForLocalURL(url),
                        fullPath = url.fullPath().value_or(""), callback = std::move(callback)]() mutable {
    const Lookup found = lookUp(library, libraryURL);
    Ptr result;
    if (found.item) {
      Json metadata = Json::object();
      metadata["size"] = found.item->size;
      // The requested path is echoed, while name and type come from the library's own file name,
      // so "name" can differ from the last part of "fullPath".
      metadata["fullPath"] = fullPath;
      metadata["name"] = found.item->fileName;
      const auto type = getMimeTypeFromPath(found.item->fileName);
      // An unknown type is sent as null, so the key is there either way; a missing date leaves its
      // key out instead.
      metadata["type"] = type ? Json(*type) : Json(nullptr);
      if (found.item->date) metadata["lastModifiedDate"] = *found.item->date;
      result = VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK, metadata);
    } else if (found.error) {
      // A refusal carries the library's text here, where readFileAtURL reports it as SECURITY_ERR.
      result = VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::IOException,
                                                                found.error->localizedDescription);
    } else {
      result = ioError(NOT_FOUND_ERR);
    }
    vlm::dispatchToMain([keep, result, callback = std::move(callback)] { callback(result); });
  });
}
