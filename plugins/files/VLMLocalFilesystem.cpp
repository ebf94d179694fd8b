/*
 * Carries out file operations on one root directory, which the constructor opens once and keeps as
 * directory_. A URL's full path is reduced in two ways from the same component list: to a platform
 * path, used for comparing, naming, logging and MIME lookup, and to a path relative to the root,
 * which is what directory_ gets for the actual I/O. Methods that tell a refused path apart test
 * for it before other errors, so it answers SECURITY_ERR and not "not found". Successful lookups,
 * listings, copies and moves end in makeEntryForPath. Copying, reading and metadata answer through
 * a callback, which runs before the method returns unless a copy reads from another kind of
 * filesystem.
 */
#include "plugins/files/VLMLocalFilesystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/runtime/Log.h"
#include "platform/runtime/MimeTypes.h"
#include "platform/runtime/Text.h"

namespace {

using Ptr = VLMPluginResult::Ptr;
using vlm::services::LastLink;

// Both helpers carry a file error code and differ only in the command status. Writing data and
// reading metadata answer with error(); the other operations that report a code use ioError(), so
// keep to the helper the method already uses.
Ptr ioError(int code) { return VLMPluginResult::resultWithStatusMessageAsInt(VLMCommandStatus::IOException, code); }
Ptr error(int code) { return VLMPluginResult::resultWithStatusMessageAsInt(VLMCommandStatus::Error, code); }

// The sandboxed directory refused a path that leads out of the root (or
// loops): SECURITY_ERR.
bool isRefused(int err) { return err == EXDEV || err == ELOOP; }

// Keeps empty components, so joining the parts with "/" gives the same text back: "/a" -> "", "a"
// and "a/" -> "a", "". The loop runs while start equals the size as well, which is what yields the
// empty part after a final "/" and one empty part for "".
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// The last component of a path, trailing "/" ignored; "/" for "/", "" for "".
std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The path without its last component: "/a/b" -> "/a", "/a" -> "/", "a" -> "".
std::string deletingLastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// `component` appended after one "/", repeated "/" collapsed, no trailing "/".
std::string appendingPathComponent(std::string_view base, std::string_view component) {
  std::string joined = base.empty() ? std::string(component) : std::string(base) + "/" + std::string(component);
  std::string out;
  // Collapsing looks at what was already written, so any run of "/" shrinks to one, including the
  // run made by the join itself: "/a/" and "/b" join to "/a///b" and come out as "/a/b".
  for (char c : joined) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The text after the last dot of the last component: "/x.d/a.tar.gz" -> "gz". A name whose only
// dot comes first, such as ".profile", has no extension, and a dot in a parent directory does not
// count.
std::string extensionOf(std::string_view path) {
  const std::string last = lastPathComponent(path);
  const auto dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return last.substr(dot + 1);
}

// The components a full path names below the root. Full paths come from
// URLs and requests, so "..", also written as "%2e%2e" or "%2F..", may reach
// here: each one only climbs as far as the root. The system sees a path only
// up to a NUL; so does everything here.
std::vector<std::string> componentsBelowRoot(std::string_view fullPath) {
  fullPath = fullPath.substr(0, fullPath.find('\0'));
  std::vector<std::string> kept;
  // The query is cut before splitting, so a "/" or ".." behind "?" cannot change the path.
  // Example: "/a/../../b/./c?x/.." gives "b", "c": the first ".." drops "a", the second finds
  // nothing to drop, and "." is skipped.
  for (auto& part : splitPath(fullPath.substr(0, fullPath.find('?')))) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  return kept;
}

// Turns the errno of a failed copy or move into a file error code. copyFileToURL answers refusals
// (EXDEV, ELOOP) before it calls this, so they do not fall into the default case here.
int fileErrorForErrno(int err) {
  switch (err) {
    case EIO:
    case EFBIG:
    case EOVERFLOW:
      return NOT_READABLE_ERR;
    case ENOSPC:
    case EDQUOT:
      return QUOTA_EXCEEDED_ERR;
    case EACCES:
    case EPERM:
    case EROFS:
      return NO_MODIFICATION_ALLOWED_ERR;
    case EEXIST:
      return PATH_EXISTS_ERR;
    default:
      return INVALID_MODIFICATION_ERR;
  }
}

// Only booleans and numbers can be true: 1 and true are, while 0, null and the string "true" are
// not.
bool truthy(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  return false;
}

// A name for a new item: one path component.
bool isSingleName(const std::string& name) {
  // An empty name passes. copyFileToURL relies on that and takes it to mean the destination
  // directory's own path.
  return name != "." && name != ".." && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

VLMLocalFilesystem::VLMLocalFilesystem(std::string name, std::string root, vlm::services::FileSystemAccess& access)
    : fsRoot_(std::move(root)) {
  setName(std::move(name));
  while (fsRoot_.size() > 1 && fsRoot_.back() == '/') fsRoot_.pop_back();
  // Opened after the trailing "/" are gone, so directory_ and fsRoot_ name the root in the same
  // form. fullPathForFileSystemPath also needs the trimmed form, because it expects the "/" right
  // behind the root's last character.
  directory_ = access.openRoot(fsRoot_);
}

// ---- paths ----

std::string VLMLocalFilesystem::normalizePath(std::string_view path) {
  // The leading "/" is set aside so that ".." cannot remove it: "/a/../../b" -> "/b". Since empty
  // components count as components, ".." may use one up: "a//.." -> "a".
  const bool leading = !path.empty() && path.front() == '/';
  if (leading) path.remove_prefix(1);
  std::vector<std::string> kept;
  for (auto& part : splitPath(path)) {
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
    } else {
      kept.push_back(std::move(part));
    }
  }
  std::string out = leading ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) out += (i ? "/" : "") + kept[i];
  return out;
}

std::string VLMLocalFilesystem::stripQueryParametersFromPath(std::string_view path) {
  return std::string(path.substr(0, path.find('?')));
}

// Booleans count as numbers here, so {"create": true} and {"create": 1} both pass. A missing key,
// or a value that is not an object, gives false, so callers test with this before they index the
// key.
bool VLMLocalFilesystem::valueForKeyIsNumber(const Json& dictionary, const std::string& key) {
  if (!dictionary.is_object()) return false;
  auto found = dictionary.find(key);
  return found != dictionary.end() && (found->is_number() || found->is_boolean());
}

std::string VLMLocalFilesystem::filesystemPathForFullPath(const std::string& fullPath) const {
  // The root "/" starts as an empty string because each component brings its own "/"; otherwise
  // "a" would become "//a". If no component is left under that root, the last line puts the "/"
  // back.
  std::string path = fsRoot_ == "/" ? std::string() : fsRoot_;
  for (const auto& part : componentsBelowRoot(fullPath)) path += "/" + part;
  return path.empty() ? "/" : path;
}

// Gives "" for the root itself, which the removal methods and the move in copyFileToURL test for.
// Built from the same components as filesystemPathForFullPath, so both always name the same item.
std::string VLMLocalFilesystem::relativePathForFullPath(const std::string& fullPath) {
  std::string relative;
  for (const auto& part : componentsBelowRoot(fullPath)) relative += (relative.empty() ? "" : "/") + part;
  return relative;
}

std::optional<std::string> VLMLocalFilesystem::filesystemPathForURL(const VLMFilesystemURL& url) {
  if (!url.fullPath()) return std::nullopt;
  return filesystemPathForFullPath(*url.fullPath());
}

std::optional<std::string> VLMLocalFilesystem::fullPathForFileSystemPath(const std::string& path) const {
  // A whole-component prefix: the root "/a/b" must not claim "/a/bc".
  if (fsRoot_ == "/") return path.empty() || path[0] != '/' ? std::nullopt : std::optional<std::string>(path);
  // The root maps to an empty full path and not to "/"; makeEntryForPath adds the "/" for a
  // directory. With the root "/r/a", "/r/a/b" gives "/b" and "/r/ab" gives nullopt.
  if (path == fsRoot_) return std::string();
  if (path.size() > fsRoot_.size() && path.compare(0, fsRoot_.size(), fsRoot_) == 0 && path[fsRoot_.size()] == '/')
    return path.substr(fsRoot_.size());
  return std::nullopt;
}

std::optional<VLMFilesystemURL> VLMLocalFilesystem::URLforFullPath(const std::optional<std::string>& fullPath) const {
  if (!fullPath) return std::nullopt;
  // Escaped like a fragment: everything outside URL characters, "%" and "#"
  // included, while "?" keeps starting the query part.
  const std::string escaped = vlm::percentEncodeFragment(*fullPath);
  // Keeps exactly one "/" between the filesystem's name and the path when the path has none of its
  // own: "a/b" and "/a/b" give the same URL, and "" gives a URL that ends in "/".
  const std::string separator = !escaped.empty() && escaped[0] == '/' ? "" : "/";
  return VLMFilesystemURL::fileSystemURLWithString("vlmfile://localhost/" + name() + separator + escaped);
}

std::optional<VLMFilesystemURL> VLMLocalFilesystem::URLforFilesystemPath(const std::string& path) {
  // A path outside the root becomes nullopt in the inner call, and URLforFullPath passes that on.
  return URLforFullPath(fullPathForFileSystemPath(path));
}

// ---- entries ----

std::string VLMLocalFilesystem::nativeURLForFullPath(const std::string& fullPath) const {
  std::string path = filesystemPathForFullPath(fullPath);
  vlm::services::FileStatus status;
  // Links are followed, so a link to a directory gets the trailing "/" as well. An item that is
  // missing or refused counts as no directory, and its URL is still built.
  const bool isDirectory =
      directory_->status(relativePathForFullPath(fullPath), LastLink::Follow, status) == 0 && status.isDirectory();
  if (isDirectory && path.back() != '/') path += "/";
  vlm::URL url = vlm::URL::fileURLWithPath(path);
  if (urlTransformer()) url = urlTransformer()(url);
  return url.absoluteString();
}

// The caller decides whether the entry is a file or a directory; only the native URL looks at the
// disk again. For the directory "/docs" the entry shows the full path "/docs/" and the name
// "docs", as the name is taken from the path before the "/" is added.
Json VLMLocalFilesystem::makeEntryForPath(const std::string& fullPath, bool isDirectory) {
  Json entry = Json::object();
  entry["isFile"] = !isDirectory;
  entry["isDirectory"] = isDirectory;
  std::string shownPath = fullPath;
  if (isDirectory && (shownPath.empty() || shownPath.back() != '/')) shownPath += "/";
  entry["fullPath"] = shownPath;
  entry["name"] = lastPathComponent(stripQueryParametersFromPath(fullPath));
  entry["filesystemName"] = name();
  entry["nativeURL"] = nativeURLForFullPath(fullPath);
  return entry;
}

std::optional<Json> VLMLocalFilesystem::makeEntryForLocalURL(const VLMFilesystemURL& url) {
  if (!url.fullPath()) return std::nullopt;
  vlm::services::FileStatus status;
  // A missing item and a refused one look the same to the caller here; entryForLocalURI is the
  // variant that tells them apart.
  if (directory_->status(relativePathForFullPath(*url.fullPath()), LastLink::Follow, status) != 0) return std::nullopt;
  return makeEntryForPath(*url.fullPath(), status.isDirectory());
}

VLMPluginResult::Ptr VLMLocalFilesystem::entryForLocalURI(const VLMFilesystemURL& url) {
  if (!url.fullPath()) return ioError(NOT_FOUND_ERR);
  vlm::services::FileStatus status;
  const int err = directory_->status(relativePathForFullPath(*url.fullPath()), LastLink::Follow, status);
  if (isRefused(err)) return ioError(SECURITY_ERR);
  if (err) return ioError(NOT_FOUND_ERR);
  return VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK,
                                                              makeEntryForPath(*url.fullPath(), status.isDirectory()));
}

VLMPluginResult::Ptr VLMLocalFilesystem::getFileForURL(const VLMFilesystemURL& baseURL, const std::string& requestedPath,
                                                       const Json& options) {
  // The check comes first in each && so that a missing key is never indexed. An option that is
  // absent or not a number or boolean counts as false.
  const bool create = valueForKeyIsNumber(options, "create") && truthy(options["create"]);
  const bool exclusive = valueForKeyIsNumber(options, "exclusive") && truthy(options["exclusive"]);
  const bool getDir = valueForKeyIsNumber(options, "getDir") && truthy(options["getDir"]);

  // A NUL would cut the path short at the file system, so it is refused like ":".
  if (requestedPath.find(':') != std::string::npos || requestedPath.find('\0') != std::string::npos)
    return ioError(ENCODING_ERR);

  // A leading "/" in the request does not make it absolute: it is appended too.
  const std::string combined = appendingPathComponent(baseURL.fullPath().value_or(""), requestedPath);
  // ".." in the request is resolved against the base: base "/docs" with "../x" becomes
  // "/docs/../x" and then "/x". The path then goes through a URL and back, and the one read from
  // the URL is used for the lookup, the creation and the returned entry.
  auto url = URLforFullPath(normalizePath(combined));
  if (!url || !url->fullPath()) return ioError(ENCODING_ERR);
  const std::string fullPath = *url->fullPath();
  const std::string relative = relativePathForFullPath(fullPath);

  vlm::services::FileStatus status;
  const int statusErr = directory_->status(relative, LastLink::Follow, status);
  if (isRefused(statusErr)) return ioError(SECURITY_ERR);
  // Any error other than a refusal counts as "does not exist". That includes a dangling link,
  // since the status call follows it.
  const bool exists = statusErr == 0;
  const bool isDir = exists && status.isDirectory();

  if (exists && !create && isDir != getDir) return ioError(TYPE_MISMATCH_ERR);
  // "exclusive" has an effect only together with "create"; without "create" an existing item is
  // simply looked up.
  if (exists && create && exclusive) return ioError(PATH_EXISTS_ERR);
  if (!exists && !create) return ioError(NOT_FOUND_ERR);
  if (!exists) {
    // A new file is made exclusively: a dangling link in the way is not
    // followed to create its target.
    const int err = getDir ? directory_->makeDirectory(relative) : directory_->createFile(relative);
    if (isRefused(err)) return ioError(SECURITY_ERR);
    if (err) {
      vlm::log(std::string("error creating directory: ") + std::strerror(err));
      return ioError(ABORT_ERR);
    }
  }
  return VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK, makeEntryForPath(fullPath, getDir));
}

VLMPluginResult::Ptr VLMLocalFilesystem::getParentForURL(const VLMFilesystemURL& url) {
  // The query goes first, so a "/" inside it is not taken for a path separator: "/a/b?x/y" has the
  // parent "/a". A root is its own parent: an empty path reuses the given URL, and "/" stays "/".
  const std::string fullPath = normalizePath(stripQueryParametersFromPath(url.fullPath().value_or("")));
  std::optional<VLMFilesystemURL> parent = fullPath.empty() ? std::optional<VLMFilesystemURL>(url)
                                                            : URLforFullPath(deletingLastPathComponent(fullPath));
  if (!parent || !parent->fullPath()) return ioError(NOT_FOUND_ERR);
  vlm::services::FileStatus status;
  const int err = directory_->status(relativePathForFullPath(*parent->fullPath()), LastLink::Follow, status);
  if (isRefused(err)) return ioError(SECURITY_ERR);
  if (err) return ioError(NOT_FOUND_ERR);
  return VLMPluginResult::resultWithStatusMessageAsDictionary(
      VLMCommandStatus::OK, makeEntryForPath(*parent->fullPath(), status.isDirectory()));
}

// ---- metadata ----

VLMPluginResult::Ptr VLMLocalFilesystem::setMetadataForURL(const VLMFilesystemURL& url, const Json& metadata) {
  // Linux has no backup flag of its own: the flag is an extended attribute,
  // present ("1") when the item is excluded. File systems without user
  // attributes refuse it, which answers like any failure to set it.
  static const std::string kBackupKey = "com.apple.MobileBackup";
  // Without a usable value nothing is touched. A false or 0 still goes on to the call, because it
  // asks for the flag to be cleared.
  if (!url.fullPath() || !valueForKeyIsNumber(metadata, kBackupKey))
    return VLMPluginResult::resultWithStatus(VLMCommandStatus::Error);
  const int err =
      directory_->setExcludedFromBackup(relativePathForFullPath(*url.fullPath()), truthy(metadata[kBackupKey]));
  return VLMPluginResult::resultWithStatus(err == 0 ? VLMCommandStatus::OK : VLMCommandStatus::Error);
}

void VLMLocalFilesystem::getFileMetadataForURL(const VLMFilesystemURL& url, ResultCallback callback) {
  vlm::services::FileStatus status;
  // A URL without a full path is treated like a missing file, so it shares the ENOENT answer below
  // and the later dereferences of fullPath() are only reached when it is set.
  const int err = url.fullPath()
                      ? directory_->status(relativePathForFullPath(*url.fullPath()), LastLink::Follow, status)
                      : ENOENT;
  if (isRefused(err)) {
    callback(error(SECURITY_ERR));
    return;
  }
  if (err) {
    vlm::log(std::string("error getting metadata: ") + std::strerror(err));
    // ENOTDIR means that a component in the middle of the path is a file, so the item cannot exist
    // either.
    callback(error(err == ENOENT || err == ENOTDIR ? NOT_FOUND_ERR : ABORT_ERR));
    return;
  }
  const std::string path = filesystemPathForFullPath(*url.fullPath());
  Json metadata = Json::object();
  metadata["fullPath"] = *url.fullPath();
  metadata["type"] = getMimeTypeFromPath(path).value_or("application/octet-stream");
  // Taken from the platform path, so the query is gone and the root shows its directory's own
  // name, not an empty one.
  metadata["name"] = lastPathComponent(path);
  metadata["size"] = status.isRegular() ? status.size : 0;
  // Milliseconds since the epoch; the integer division drops what is finer. 12 seconds and
  // 345678901 nanoseconds give 12000 + 345 = 12345.
  metadata["lastModifiedDate"] = static_cast<double>(status.modifiedSeconds) * 1000.0 +
                                 static_cast<double>(status.modifiedNanoseconds / 1000000);
  callback(VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK, metadata));
}

// ---- removal ----

VLMPluginResult::Ptr VLMLocalFilesystem::doRemove(const std::string& relative, bool recursive) {
  // Links are removed, never followed, also inside a removed tree.
  const int err = recursive ? directory_->removeRecursively(relative) : directory_->remove(relative);
  if (!err) return VLMPluginResult::resultWithStatus(VLMCommandStatus::OK);
  if (isRefused(err)) return ioError(SECURITY_ERR);
  vlm::log("error removing filesystem entry at " + filesystemPathForFullPath(relative) + ": " + std::strerror(err));
  // Recursive removal does no status check of its own, so this is where it finds a missing item.
  // After removeFileAtURL's check it can only mean that the item vanished in between.
  if (err == ENOENT) return ioError(NOT_FOUND_ERR);
  if (err == EACCES || err == EPERM || err == EROFS) return ioError(NO_MODIFICATION_ALLOWED_ERR);
  return ioError(ABORT_ERR);
}

VLMPluginResult::Ptr VLMLocalFilesystem::removeFileAtURL(const VLMFilesystemURL& url) {
  if (!url.fullPath()) return ioError(NOT_FOUND_ERR);
  const std::string relative = relativePathForFullPath(*url.fullPath());
  // "a/.." names the root too: a root is never removed.
  if (relative.empty()) return ioError(NO_MODIFICATION_ALLOWED_ERR);
  vlm::services::FileStatus status;
  // The link itself is examined, not its target: a dangling link can be removed, and a link to a
  // full directory does not count as a directory below.
  const int err = directory_->status(relative, LastLink::NoFollow, status);
  if (isRefused(err)) return ioError(SECURITY_ERR);
  if (err) return ioError(NOT_FOUND_ERR);
  std::vector<vlm::services::DirectoryEntry> entries;
  // A directory with content is answered here because doRemove has no code of its own for it and
  // would answer ABORT_ERR. If listing fails, the removal is still tried and its error decides.
  if (status.isDirectory() && directory_->list(relative, entries) == 0 && !entries.empty())
    return ioError(INVALID_MODIFICATION_ERR);
  return doRemove(relative, false);
}

VLMPluginResult::Ptr VLMLocalFilesystem::recursiveRemoveFileAtURL(const VLMFilesystemURL& url) {
  if (!url.fullPath()) return ioError(NOT_FOUND_ERR);
  const std::string relative = relativePathForFullPath(*url.fullPath());
  // The same guard as in removeFileAtURL: an empty relative path is the root, and doRemove does
  // not check for it.
  if (relative.empty()) return ioError(NO_MODIFICATION_ALLOWED_ERR);
  return doRemove(relative, true);
}

// ---- listing ----

VLMPluginResult::Ptr VLMLocalFilesystem::readEntriesAtURL(const VLMFilesystemURL& url) {
  auto path = filesystemPathForURL(url);
  if (!path) return ioError(NOT_FOUND_ERR);
  std::vector<vlm::services::DirectoryEntry> items;
  const int err = directory_->list(relativePathForFullPath(*url.fullPath()), items);
  if (isRefused(err)) return ioError(SECURITY_ERR);
  if (err) return ioError(NOT_FOUND_ERR);
  Json entries = Json::array();
  for (const auto& item : items) {
    // The child's full path is derived from the resolved platform path, not from the URL's text,
    // so ".." and the query do not carry over. With the root "/r", listing "/a/../b?q" yields
    // "/b/c" for the item "c". Under the root "/" the path is emptied first to avoid "//c".
    auto childFullPath = fullPathForFileSystemPath((*path == "/" ? std::string() : *path) + "/" + item.name);
    if (!childFullPath) continue;
    entries.push_back(makeEntryForPath(*childFullPath, item.isDirectory));
  }
  return VLMPluginResult::resultWithStatusMessageAsArray(VLMCommandStatus::OK, entries);
}

// ---- truncating and writing ----

VLMPluginResult::Ptr VLMLocalFilesystem::truncateFileAtURL(const VLMFilesystemURL& url, std::uint64_t position) {
  // The new length, or 0 when the file could not be opened (a missing file is not created).
  std::uint64_t length = 0;
  if (url.fullPath()) directory_->truncate(relativePathForFullPath(*url.fullPath()), position, length);
  return VLMPluginResult::resultWithStatusMessageAsNSUInteger(VLMCommandStatus::OK, length);
}

VLMPluginResult::Ptr VLMLocalFilesystem::writeToFileAtURL(const VLMFilesystemURL& url, const Bytes& data, bool append) {
  if (!url.fullPath()) return error(NOT_FOUND_ERR);
  const std::string relative = relativePathForFullPath(*url.fullPath());
  if (data.empty()) {
    // Nothing to write: the file is not even opened, so a missing one stays missing.
    vlm::services::FileStatus status;
    // Even with no data a refused path is still reported; any other status error is ignored.
    if (isRefused(directory_->status(relative, LastLink::Follow, status))) return error(SECURITY_ERR);
    return VLMPluginResult::resultWithStatusMessageAsDouble(VLMCommandStatus::OK, 0);
  }
  std::size_t written = 0;
  const int err = directory_->write(relative, data, append, written);
  if (isRefused(err)) return error(SECURITY_ERR);
  // The byte count decides, not the error code: if some bytes were written before a failure, the
  // answer is OK with that smaller count, so the caller has to compare it with what it sent.
  if (written == 0) return error(INVALID_MODIFICATION_ERR);
  return VLMPluginResult::resultWithStatusMessageAsNSInteger(VLMCommandStatus::OK, static_cast<std::int64_t>(written));
}

// ---- copy and move ----

bool VLMLocalFilesystem::canCopyMoveSrc(const std::string& src, const std::string& dest) {
  // A whole-component prefix test: "/r/a" contains "/r/a/b" but not "/r/ab/c"
  // or the sibling "/r/a-copy".
  if (src == "/") return dest == "/";
  const std::string prefix = src.back() == '/' ? src : src + "/";
  return dest.compare(0, prefix.size(), prefix) != 0;
}

void VLMLocalFilesystem::copyFileToURL(const VLMFilesystemURL& destURL, const std::string& newName,
                                       const std::shared_ptr<VLMFileSystem>& srcFs, const VLMFilesystemURL& srcURL,
                                       bool copy, ResultCallback callback) {
  // Runs in three stages: check the name and the destination, then hand over to the byte copy if
  // the source is not a local filesystem, otherwise apply the local copy or move rules. Every path
  // ends in one callback and a return, so a new check must do both.
  auto destDir = filesystemPathForURL(destURL);
  if (!destDir) {
    callback(ioError(NOT_FOUND_ERR));
    return;
  }
  if (!isSingleName(newName) || newName.find(':') != std::string::npos) {
    callback(ioError(ENCODING_ERR));
    return;
  }
  // The target is worked out in both forms: newPath for comparing with the source path, newRel for
  // directory_. They must stay in step. With the root "/r", the directory "/d" and the name "f"
  // give "/r/d/f" and "d/f"; an empty name gives "/r/d" and "d".
  const std::string newPath = newName.empty() ? *destDir : (*destDir == "/" ? "" : *destDir) + "/" + newName;
  const std::string newFullPath = fullPathForFileSystemPath(newPath).value_or("");
  const std::string destRel = relativePathForFullPath(*destURL.fullPath());
  const std::string newRel = newName.empty() ? destRel : (destRel.empty() ? newName : destRel + "/" + newName);
  vlm::services::FileStatus destDirStatus, newStatus;
  const int destDirErr = directory_->status(destRel, LastLink::Follow, destDirStatus);
  // The destination directory may be reached through a link, but the target name is not followed:
  // even a dangling link there counts as an existing item.
  const int newErr = directory_->status(newRel, LastLink::NoFollow, newStatus);
  if (isRefused(destDirErr) || isRefused(newErr)) {
    callback(ioError(SECURITY_ERR));
    return;
  }
  if (destDirErr || !destDirStatus.isDirectory()) {
    callback(ioError(NOT_FOUND_ERR));
    return;
  }

  // The cast also yields null when there is no source filesystem at all, which is why that case is
  // sorted out inside this branch.
  auto* srcLocal = dynamic_cast<VLMLocalFilesystem*>(srcFs.get());
  if (!srcLocal) {
    // Another kind of filesystem (the photo library): its bytes are read and
    // written here as a new file. Nothing is removed at the source.
    if (!srcFs) {
      callback(ioError(NOT_FOUND_ERR));
      return;
    }
    // The bytes may arrive later, on another thread: this filesystem stays alive until then.
    auto keep = weak_from_this().lock();
    // Start 0 and end -1 ask for the whole content. The callback gets the target by value, since
    // the locals of this method may be gone when it runs.
    srcFs->readFileAtURL(srcURL, 0, -1,
                         [this, keep, newRel, newFullPath, callback](std::optional<Bytes> data, const std::string&,
                                                                      int code) {
                           if (!data || code != 0) {
                             // The source's own error code is passed on; missing data without a
                             // code is answered as not found.
                             callback(ioError(code ? code : NOT_FOUND_ERR));
                             return;
                           }
                           if (directory_->writeAtomically(newRel, *data) != 0) {
                             callback(ioError(ABORT_ERR));
                             return;
                           }
                           callback(VLMPluginResult::resultWithStatusMessageAsDictionary(
                               VLMCommandStatus::OK, makeEntryForPath(newFullPath, false)));
                         });
    return;
  }

  auto srcPath = srcLocal->filesystemPathForURL(srcURL);
  if (!srcPath) {
    callback(ioError(NOT_FOUND_ERR));
    return;
  }
  // A copy reads through a link; a move renames the link itself.
  const std::string srcRel = relativePathForFullPath(*srcURL.fullPath());
  vlm::services::FileStatus srcStatus;
  // For a move, a link to a directory therefore counts as a plain item: srcIsDir is false, and the
  // link may not replace a directory.
  const int srcErr = srcLocal->directory_->status(srcRel, copy ? LastLink::Follow : LastLink::NoFollow, srcStatus);
  if (isRefused(srcErr)) {
    callback(ioError(SECURITY_ERR));
    return;
  }
  if (srcErr) {
    callback(ioError(NOT_FOUND_ERR));
    return;
  }
  const bool srcIsDir = srcStatus.isDirectory();
  const bool destExists = newErr == 0;
  vlm::services::FileStatus destStatus;
  // Unlike newStatus, this check follows a link, so a link to a directory at the target counts as
  // a directory.
  const bool destIsDir =
      destExists && directory_->status(newRel, LastLink::Follow, destStatus) == 0 && destStatus.isDirectory();

  // Refused for copies and moves alike: a target that is the source itself, and a directory put
  // over something that is not a directory.
  if (newPath == *srcPath || (srcIsDir && destExists && !destIsDir)) {
    callback(ioError(INVALID_MODIFICATION_ERR));
    return;
  }

  int err = 0;
  if (copy) {
    // Copying "/r/a" to "/r/a/b" would put the tree inside itself, so it is refused before
    // anything is created. The move branch makes the same test.
    if (srcIsDir && !canCopyMoveSrc(*srcPath, newPath)) {
      callback(ioError(INVALID_MODIFICATION_ERR));
      return;
    }
    // A copy never replaces an existing item, whereas a move may replace a file or an empty
    // directory.
    if (destExists) {
      callback(ioError(PATH_EXISTS_ERR));
      return;
    }
    err = directory_->copy(*srcLocal->directory_, srcRel, newRel, false);
  } else {
    // Moving a filesystem's root away would take the whole filesystem with it.
    if (srcRel.empty() || (!srcIsDir && destIsDir) || (srcIsDir && !canCopyMoveSrc(*srcPath, newPath))) {
      callback(ioError(INVALID_MODIFICATION_ERR));
      return;
    }
    std::vector<vlm::services::DirectoryEntry> entries;
    // destIsDir implies a directory as the source here, as the check above has turned other
    // sources away. If listing fails, the move goes on and its own error is answered.
    if (destIsDir && directory_->list(newRel, entries) == 0 && !entries.empty()) {
      callback(ioError(INVALID_MODIFICATION_ERR));
      return;
    }
    // A rename replaces a file or an empty directory in one step.
    err = directory_->move(*srcLocal->directory_, srcRel, newRel);
  }
  if (isRefused(err)) {
    callback(ioError(SECURITY_ERR));
    return;
  }
  if (err) {
    callback(ioError(fileErrorForErrno(err)));
    return;
  }
  // The entry's kind comes from the source's status taken before the operation, because the target
  // now holds that item.
  callback(VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK,
                                                                makeEntryForPath(newFullPath, srcIsDir)));
}

// ---- reading ----

std::optional<std::string> VLMLocalFilesystem::getMimeTypeFromPath(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  const std::string extension = extensionOf(*path);
  if (extension.empty()) return std::nullopt;
  // The platform's table is asked first; the fixed cases below only fill its gaps. They compare in
  // lower case, and two of them match a part of the extension, so "WAVE" gives "audio/wav".
  std::string type = vlm::mimeTypeForExtension(extension);
  if (!type.empty()) return type;
  const std::string ext = vlm::asciiLowercase(extension);
  if (ext == "m4a") return std::string("audio/mp4");
  if (ext.find("wav") != std::string::npos) return std::string("audio/wav");
  if (ext.find("css") != std::string::npos) return std::string("text/css");
  return std::nullopt;
}

std::optional<std::string> VLMLocalFilesystem::mimeTypeForFileAtPath(const std::string& path) {
  if (!vlm::services::defaultFileSystemAccess().statusOfPath(path)) return std::nullopt;
  return getMimeTypeFromPath(path).value_or("application/octet-stream");
}

void VLMLocalFilesystem::readFileAtURL(const VLMFilesystemURL& url, std::int64_t start, std::int64_t end,
                                       ReadCallback callback) {
  auto path = filesystemPathForURL(url);
  const std::string mimeType = getMimeTypeFromPath(path).value_or("*/*");
  if (!path) {
    callback(std::nullopt, mimeType, NOT_FOUND_ERR);
    return;
  }
  const std::uint64_t from = start > 0 ? static_cast<std::uint64_t>(start) : 0;
  // An end before the start reads on to the end of the file.
  std::optional<std::uint64_t> to;
  // Start 10 with end 5 leaves `to` unset, as does any negative end, so the read goes on to the
  // end of the file. The sign is tested first because -1 cast to unsigned would be a huge end.
  if (end >= 0 && static_cast<std::uint64_t>(end) >= from) to = static_cast<std::uint64_t>(end);
  Bytes data;
  const int err = directory_->readRange(relativePathForFullPath(*url.fullPath()), from, to, data);
  if (err) {
    // Only refusals and EIO keep a code of their own; every other read error is answered as
    // NOT_FOUND_ERR.
    callback(std::nullopt, mimeType, isRefused(err) ? SECURITY_ERR : err == EIO ? NOT_READABLE_ERR : NOT_FOUND_ERR);
    return;
  }
  callback(std::move(data), mimeType, 0);
}
