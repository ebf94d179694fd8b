#include "plugins/files/VLMLocalFilesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/runtime/Log.h"
#include "platform/runtime/MimeTypes.h"

namespace fs = std::filesystem;

namespace {

using Ptr = VLMPluginResult::Ptr;

Ptr ioError(int code) { return VLMPluginResult::resultWithStatusMessageAsInt(VLMCommandStatus::IOException, code); }
Ptr error(int code) { return VLMPluginResult::resultWithStatusMessageAsInt(VLMCommandStatus::Error, code); }

bool statPath(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }
bool lstatPath(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

bool isDirectoryAt(const std::string& path) {
  struct stat st;
  return statPath(path, st) && S_ISDIR(st.st_mode);
}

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

// "/" + components, or "/" for none.
std::string joinAbsolute(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out;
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
  for (char c : joined) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string extensionOf(std::string_view path) {
  const std::string last = lastPathComponent(path);
  const auto dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return last.substr(dot + 1);
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The path with every symbolic link resolved, as the kernel would follow it;
// the part that does not exist yet is kept as written (it holds no links).
// nullopt for a link loop.
std::optional<std::string> resolveLinks(const std::string& path) {
  std::vector<std::string> pending;
  for (auto& part : splitPath(path)) pending.push_back(std::move(part));
  std::reverse(pending.begin(), pending.end());
  std::vector<std::string> resolved;
  bool missing = false;
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(part);
    if (missing) continue;
    const std::string current = joinAbsolute(resolved);
    struct stat st;
    if (!lstatPath(current, st)) {
      missing = true;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (++links > 40) return std::nullopt;
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    const std::string text(target.data(), static_cast<std::size_t>(length));
    resolved.pop_back();
    if (!text.empty() && text[0] == '/') resolved.clear();
    auto targetParts = splitPath(text);
    for (auto it = targetParts.rbegin(); it != targetParts.rend(); ++it) pending.push_back(std::move(*it));
  }
  return joinAbsolute(resolved);
}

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

bool writeAll(int fd, const std::uint8_t* data, std::size_t size, std::size_t* written = nullptr) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (written) *written = done;
  return done == size;
}

void syncDirectoryOf(const std::string& path) {
  const std::string dir = deletingLastPathComponent(path);
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A new, empty file beside `path`, named so listings show it as hidden.
int makeTemporaryBeside(const std::string& path, std::string& tempPath) {
  const std::string dir = deletingLastPathComponent(path);
  std::string pattern = (dir == "/" ? std::string() : dir) + "/.vlm-partial-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) tempPath = pattern;
  return fd;
}

// Puts `temp` at `dest`; without `replace`, an existing `dest` stays and
// EEXIST is answered, even when it appeared after the caller looked.
int renameInto(const std::string& temp, const std::string& dest, bool replace) {
  if (replace) return ::rename(temp.c_str(), dest.c_str()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: a hard link never replaces either.
  if (::link(temp.c_str(), dest.c_str()) != 0) return errno;
  ::unlink(temp.c_str());
  return 0;
}

// Copies a regular file to `dest` through a temporary file and a rename, so
// `dest` is either absent (or its old self) or complete, even when the
// process dies mid-copy.
int copyFileAtomically(const std::string& src, const std::string& dest, bool replace) {
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st;
  if (::fstat(in, &st) != 0) {
    const int err = errno;
    ::close(in);
    return err;
  }
  std::string temp;
  const int out = makeTemporaryBeside(dest, temp);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return err;
  }
  int err = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      err = errno;
      break;
    }
    // No in-kernel copy between these file systems: copy by hand from where it stopped.
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
      const ssize_t r = ::read(in, buffer.data(), buffer.size());
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) err = errno;
      if (r <= 0) break;
      if (!writeAll(out, buffer.data(), static_cast<std::size_t>(r))) {
        err = errno ? errno : EIO;
        break;
      }
    }
    break;
  }
  ::close(in);
  if (!err && ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
  if (!err && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && !err) err = errno;
  if (!err) err = renameInto(temp, dest, replace);
  if (err) {
    ::unlink(temp.c_str());
    return err;
  }
  syncDirectoryOf(dest);
  return 0;
}

// Copies a directory tree into a temporary directory beside `dest`, then
// renames it into place. Links inside the tree are copied as links, so a link
// that leads out of the filesystem is never followed.
int copyDirectoryAtomically(const std::string& src, const std::string& dest, bool replace) {
  const std::string dir = deletingLastPathComponent(dest);
  std::string pattern = (dir == "/" ? std::string() : dir) + "/.vlm-partial-XXXXXX";
  if (!::mkdtemp(pattern.data())) return errno;
  std::error_code ec;
  fs::copy(src, pattern, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  int err = ec ? ec.value() : 0;
  if (!err) {
    struct stat st;
    if (statPath(src, st)) ::chmod(pattern.c_str(), st.st_mode & 07777);
    if (replace) {
      // A directory replaces only an empty one; rename does exactly that.
      err = ::rename(pattern.c_str(), dest.c_str()) == 0 ? 0 : errno;
    } else {
      err = renameInto(pattern, dest, false);
    }
  }
  if (err) {
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    return err;
  }
  syncDirectoryOf(dest);
  return 0;
}

bool hasEntries(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  bool any = false;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      any = true;
      break;
    }
  }
  ::closedir(dir);
  return any;
}

bool truthy(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  return false;
}

// A name for a new item: one path component.
bool isSingleName(const std::string& name) {
  return name != "." && name != ".." && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

VLMLocalFilesystem::VLMLocalFilesystem(std::string name, std::string root) : fsRoot_(std::move(root)) {
  setName(std::move(name));
  while (fsRoot_.size() > 1 && fsRoot_.back() == '/') fsRoot_.pop_back();
}

// ---- paths ----

std::string VLMLocalFilesystem::normalizePath(std::string_view path) {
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

bool VLMLocalFilesystem::valueForKeyIsNumber(const Json& dictionary, const std::string& key) {
  if (!dictionary.is_object()) return false;
  auto found = dictionary.find(key);
  return found != dictionary.end() && (found->is_number() || found->is_boolean());
}

std::string VLMLocalFilesystem::filesystemPathForFullPath(const std::string& fullPath) const {
  // Full paths come from URLs and requests, so "..", also written as
  // "%2e%2e" or "%2F..", may reach here: each one only climbs as far as the root.
  // The system sees a path only up to a NUL; so does everything here.
  std::string_view visible(fullPath);
  visible = visible.substr(0, visible.find('\0'));
  std::vector<std::string> kept;
  for (auto& part : splitPath(stripQueryParametersFromPath(visible))) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  std::string path = fsRoot_ == "/" ? std::string() : fsRoot_;
  for (const auto& part : kept) path += "/" + part;
  return path.empty() ? "/" : path;
}

std::optional<std::string> VLMLocalFilesystem::filesystemPathForURL(const VLMFilesystemURL& url) {
  if (!url.fullPath()) return std::nullopt;
  return filesystemPathForFullPath(*url.fullPath());
}

std::optional<std::string> VLMLocalFilesystem::fullPathForFileSystemPath(const std::string& path) const {
  // A whole-component prefix: the root "/a/b" must not claim "/a/bc".
  if (fsRoot_ == "/") return path.empty() || path[0] != '/' ? std::nullopt : std::optional<std::string>(path);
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
  const std::string separator = !escaped.empty() && escaped[0] == '/' ? "" : "/";
  return VLMFilesystemURL::fileSystemURLWithString("vlmfile://localhost/" + name() + separator + escaped);
}

std::optional<VLMFilesystemURL> VLMLocalFilesystem::URLforFilesystemPath(const std::string& path) {
  return URLforFullPath(fullPathForFileSystemPath(path));
}

bool VLMLocalFilesystem::isInsideRoot(const std::string& path, bool followLast) const {
  if (fsRoot_ == "/") return true;
  const auto root = resolveLinks(fsRoot_);
  if (!root) return false;
  std::optional<std::string> target;
  if (followLast || path == fsRoot_) {
    target = resolveLinks(path);
  } else {
    const std::string last = lastPathComponent(path);
    if (last == "." || last == "..") return false;
    target = resolveLinks(deletingLastPathComponent(path));
    if (target) target = (*target == "/" ? "" : *target) + "/" + last;
  }
  if (!target) return false;
  if (*root == "/") return true;
  return *target == *root || (target->size() > root->size() && target->compare(0, root->size(), *root) == 0 &&
                              (*target)[root->size()] == '/');
}

// ---- entries ----

std::string VLMLocalFilesystem::nativeURLForFullPath(const std::string& fullPath) const {
  std::string path = filesystemPathForFullPath(fullPath);
  if (isDirectoryAt(path) && path.back() != '/') path += "/";
  vlm::URL url = vlm::URL::fileURLWithPath(path);
  if (urlTransformer()) url = urlTransformer()(url);
  return url.absoluteString();
}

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
  auto path = filesystemPathForURL(url);
  if (!path || !isInsideRoot(*path, true)) return std::nullopt;
  struct stat st;
  if (!statPath(*path, st)) return std::nullopt;
  return makeEntryForPath(*url.fullPath(), S_ISDIR(st.st_mode));
}

VLMPluginResult::Ptr VLMLocalFilesystem::entryForLocalURI(const VLMFilesystemURL& url) {
  auto path = filesystemPathForURL(url);
  if (path && !isInsideRoot(*path, true)) return ioError(SECURITY_ERR);
  if (auto entry = makeEntryForLocalURL(url))
    return VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK, *entry);
  return ioError(NOT_FOUND_ERR);
}

VLMPluginResult::Ptr VLMLocalFilesystem::getFileForURL(const VLMFilesystemURL& baseURL, const std::string& requestedPath,
                                                       const Json& options) {
  const bool create = valueForKeyIsNumber(options, "create") && truthy(options["create"]);
  const bool exclusive = valueForKeyIsNumber(options, "exclusive") && truthy(options["exclusive"]);
  const bool getDir = valueForKeyIsNumber(options, "getDir") && truthy(options["getDir"]);

  // A NUL would cut the path short at the file system, so it is refused like ":".
  if (requestedPath.find(':') != std::string::npos || requestedPath.find('\0') != std::string::npos)
    return ioError(ENCODING_ERR);

  // A leading "/" in the request does not make it absolute: it is appended too.
  const std::string combined = appendingPathComponent(baseURL.fullPath().value_or(""), requestedPath);
  auto url = URLforFullPath(normalizePath(combined));
  if (!url || !url->fullPath()) return ioError(ENCODING_ERR);
  const std::string fullPath = *url->fullPath();
  const std::string path = filesystemPathForFullPath(fullPath);
  if (!isInsideRoot(path, true)) return ioError(SECURITY_ERR);

  struct stat st;
  const bool exists = statPath(path, st);
  const bool isDir = exists && S_ISDIR(st.st_mode);

  if (exists && !create && isDir != getDir) return ioError(TYPE_MISMATCH_ERR);
  if (exists && create && exclusive) return ioError(PATH_EXISTS_ERR);
  if (!exists && !create) return ioError(NOT_FOUND_ERR);
  if (!exists) {
    bool made;
    if (getDir) {
      made = ::mkdir(path.c_str(), 0755) == 0;
    } else {
      // O_EXCL: a dangling link in the way is not followed to create its target.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      made = fd >= 0;
      if (made) ::close(fd);
    }
    if (!made) {
      vlm::log(std::string("error creating directory: ") + std::strerror(errno));
      return ioError(ABORT_ERR);
    }
  }
  return VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK, makeEntryForPath(fullPath, getDir));
}

VLMPluginResult::Ptr VLMLocalFilesystem::getParentForURL(const VLMFilesystemURL& url) {
  const std::string fullPath = normalizePath(stripQueryParametersFromPath(url.fullPath().value_or("")));
  std::optional<VLMFilesystemURL> parent = fullPath.empty() ? std::optional<VLMFilesystemURL>(url)
                                                            : URLforFullPath(deletingLastPathComponent(fullPath));
  if (!parent || !parent->fullPath()) return ioError(NOT_FOUND_ERR);
  const std::string path = filesystemPathForFullPath(*parent->fullPath());
  if (!isInsideRoot(path, true)) return ioError(SECURITY_ERR);
  struct stat st;
  if (!statPath(path, st)) return ioError(NOT_FOUND_ERR);
  return VLMPluginResult::resultWithStatusMessageAsDictionary(
      VLMCommandStatus::OK, makeEntryForPath(*parent->fullPath(), S_ISDIR(st.st_mode)));
}

// ---- metadata ----

VLMPluginResult::Ptr VLMLocalFilesystem::setMetadataForURL(const VLMFilesystemURL& url, const Json& metadata) {
  // Linux has no backup flag of its own: the flag is an extended attribute,
  // present ("1") when the item is excluded. File systems without user
  // attributes refuse it, which answers like any failure to set it.
  static const std::string kBackupKey = "com.apple.MobileBackup";
  auto path = filesystemPathForURL(url);
  if (!path || !valueForKeyIsNumber(metadata, kBackupKey) || !isInsideRoot(*path, true))
    return VLMPluginResult::resultWithStatus(VLMCommandStatus::Error);
  bool ok;
  if (truthy(metadata[kBackupKey])) {
    ok = ::setxattr(path->c_str(), kExcludeFromBackupAttribute, "1", 1, 0) == 0;
  } else {
    ok = ::removexattr(path->c_str(), kExcludeFromBackupAttribute) == 0 || errno == ENODATA;
    if (ok && ::access(path->c_str(), F_OK) != 0) ok = false;
  }
  return VLMPluginResult::resultWithStatus(ok ? VLMCommandStatus::OK : VLMCommandStatus::Error);
}

void VLMLocalFilesystem::getFileMetadataForURL(const VLMFilesystemURL& url, ResultCallback callback) {
  auto path = filesystemPathForURL(url);
  if (path && !isInsideRoot(*path, true)) {
    callback(error(SECURITY_ERR));
    return;
  }
  struct stat st;
  if (!path || !statPath(*path, st)) {
    const int err = path ? errno : ENOENT;
    vlm::log(std::string("error getting metadata: ") + std::strerror(err));
    callback(error(err == ENOENT || err == ENOTDIR ? NOT_FOUND_ERR : ABORT_ERR));
    return;
  }
  Json metadata = Json::object();
  metadata["fullPath"] = *url.fullPath();
  auto type = mimeTypeForFileAtPath(*path);
  metadata["type"] = type ? Json(*type) : Json(nullptr);
  metadata["name"] = lastPathComponent(*path);
  metadata["size"] = static_cast<std::uint64_t>(S_ISREG(st.st_mode) ? st.st_size : 0);
  metadata["lastModifiedDate"] =
      static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec / 1000000);
  callback(VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK, metadata));
}

// ---- removal ----

VLMPluginResult::Ptr VLMLocalFilesystem::doRemove(const std::string& path) {
  try {
    std::error_code ec;
    struct stat st;
    if (!lstatPath(path, st)) {
      ec = std::error_code(errno, std::generic_category());
    } else {
      // Links inside a removed tree are removed, never followed.
      fs::remove_all(path, ec);
    }
    if (!ec) return VLMPluginResult::resultWithStatus(VLMCommandStatus::OK);
    vlm::log("error removing filesystem entry at " + path + ": " + ec.message());
    if (ec.value() == ENOENT) return ioError(NOT_FOUND_ERR);
    if (ec.value() == EACCES || ec.value() == EPERM || ec.value() == EROFS) return ioError(NO_MODIFICATION_ALLOWED_ERR);
    return ioError(ABORT_ERR);
  } catch (const std::exception&) {
    return error(SYNTAX_ERR);
  }
}

VLMPluginResult::Ptr VLMLocalFilesystem::removeFileAtURL(const VLMFilesystemURL& url) {
  auto path = filesystemPathForURL(url);
  if (!path) return ioError(NOT_FOUND_ERR);
  // "a/.." names the root too: a root is never removed.
  if (*path == fsRoot_) return ioError(NO_MODIFICATION_ALLOWED_ERR);
  if (!isInsideRoot(*path, false)) return ioError(SECURITY_ERR);
  struct stat st;
  if (!lstatPath(*path, st)) return ioError(NOT_FOUND_ERR);
  if (S_ISDIR(st.st_mode) && hasEntries(*path)) return ioError(INVALID_MODIFICATION_ERR);
  return doRemove(*path);
}

VLMPluginResult::Ptr VLMLocalFilesystem::recursiveRemoveFileAtURL(const VLMFilesystemURL& url) {
  auto path = filesystemPathForURL(url);
  if (!path) return ioError(NOT_FOUND_ERR);
  if (*path == fsRoot_) return ioError(NO_MODIFICATION_ALLOWED_ERR);
  if (!isInsideRoot(*path, false)) return ioError(SECURITY_ERR);
  return doRemove(*path);
}

// ---- listing ----

VLMPluginResult::Ptr VLMLocalFilesystem::readEntriesAtURL(const VLMFilesystemURL& url) {
  auto path = filesystemPathForURL(url);
  if (!path) return ioError(NOT_FOUND_ERR);
  if (!isInsideRoot(*path, true)) return ioError(SECURITY_ERR);
  DIR* dir = ::opendir(path->c_str());
  if (!dir) return ioError(NOT_FOUND_ERR);
  Json entries = Json::array();
  while (dirent* item = ::readdir(dir)) {
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    const std::string child = (*path == "/" ? std::string() : *path) + "/" + item->d_name;
    auto childFullPath = fullPathForFileSystemPath(child);
    if (!childFullPath) continue;
    entries.push_back(makeEntryForPath(*childFullPath, isDirectoryAt(child)));
  }
  ::closedir(dir);
  return VLMPluginResult::resultWithStatusMessageAsArray(VLMCommandStatus::OK, entries);
}

// ---- truncating and writing ----

std::uint64_t VLMLocalFilesystem::truncateFile(const std::string& path, std::uint64_t position) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  if (position <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    (void)::ftruncate(fd, static_cast<off_t>(position));
  struct stat st;
  const std::uint64_t length = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  ::fsync(fd);
  ::close(fd);
  return length;
}

VLMPluginResult::Ptr VLMLocalFilesystem::truncateFileAtURL(const VLMFilesystemURL& url, std::uint64_t position) {
  auto path = filesystemPathForURL(url);
  const std::uint64_t length = path && isInsideRoot(*path, true) ? truncateFile(*path, position) : 0;
  return VLMPluginResult::resultWithStatusMessageAsNSUInteger(VLMCommandStatus::OK, length);
}

VLMPluginResult::Ptr VLMLocalFilesystem::writeToFileAtURL(const VLMFilesystemURL& url, const Bytes& data, bool append) {
  auto path = filesystemPathForURL(url);
  if (!path) return error(NOT_FOUND_ERR);
  if (!isInsideRoot(*path, true)) return error(SECURITY_ERR);
  // Nothing to write: the file is not even opened, so a missing one stays missing.
  if (data.empty()) return VLMPluginResult::resultWithStatusMessageAsDouble(VLMCommandStatus::OK, 0);
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
  if (fd < 0) return error(INVALID_MODIFICATION_ERR);
  std::size_t written = 0;
  writeAll(fd, data.data(), data.size(), &written);
  ::close(fd);
  if (written == 0) return error(INVALID_MODIFICATION_ERR);
  return VLMPluginResult::resultWithStatusMessageAsNSInteger(VLMCommandStatus::OK, static_cast<std::int64_t>(written));
}

int VLMLocalFilesystem::writeAtomically(const std::string& path, const Bytes& data) {
  std::string temp;
  const int fd = makeTemporaryBeside(path, temp);
  if (fd < 0) return errno;
  int err = 0;
  if (!writeAll(fd, data.data(), data.size())) err = errno ? errno : EIO;
  if (!err && ::fchmod(fd, 0644) != 0) err = errno;
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err) err = renameInto(temp, path, true);
  if (err) {
    ::unlink(temp.c_str());
    return err;
  }
  syncDirectoryOf(path);
  return 0;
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
  auto destDir = filesystemPathForURL(destURL);
  if (!destDir) {
    callback(ioError(NOT_FOUND_ERR));
    return;
  }
  if (!isSingleName(newName) || newName.find(':') != std::string::npos) {
    callback(ioError(ENCODING_ERR));
    return;
  }
  const std::string newPath = newName.empty() ? *destDir : (*destDir == "/" ? "" : *destDir) + "/" + newName;
  const std::string newFullPath = fullPathForFileSystemPath(newPath).value_or("");
  if (!isInsideRoot(*destDir, true) || !isInsideRoot(newPath, false)) {
    callback(ioError(SECURITY_ERR));
    return;
  }
  if (!isDirectoryAt(*destDir)) {
    callback(ioError(NOT_FOUND_ERR));
    return;
  }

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
    srcFs->readFileAtURL(srcURL, 0, -1,
                         [this, keep, newPath, newFullPath, callback](std::optional<Bytes> data, const std::string&,
                                                                       int code) {
                           if (!data || code != 0) {
                             callback(ioError(code ? code : NOT_FOUND_ERR));
                             return;
                           }
                           if (writeAtomically(newPath, *data) != 0) {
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
  if (!srcLocal->isInsideRoot(*srcPath, copy)) {
    callback(ioError(SECURITY_ERR));
    return;
  }
  struct stat srcStat;
  if (!(copy ? statPath(*srcPath, srcStat) : lstatPath(*srcPath, srcStat))) {
    callback(ioError(NOT_FOUND_ERR));
    return;
  }
  const bool srcIsDir = S_ISDIR(srcStat.st_mode);
  struct stat destStat;
  const bool destExists = lstatPath(newPath, destStat);
  const bool destIsDir = destExists && isDirectoryAt(newPath);

  if (newPath == *srcPath || (srcIsDir && destExists && !destIsDir)) {
    callback(ioError(INVALID_MODIFICATION_ERR));
    return;
  }

  int err = 0;
  if (copy) {
    if (srcIsDir && !canCopyMoveSrc(*srcPath, newPath)) {
      callback(ioError(INVALID_MODIFICATION_ERR));
      return;
    }
    if (destExists) {
      callback(ioError(PATH_EXISTS_ERR));
      return;
    }
    err = srcIsDir ? copyDirectoryAtomically(*srcPath, newPath, false) : copyFileAtomically(*srcPath, newPath, false);
  } else {
    // Moving a filesystem's root away would take the whole filesystem with it.
    if (*srcPath == srcLocal->fsRoot_ || (!srcIsDir && destIsDir) || (srcIsDir && !canCopyMoveSrc(*srcPath, newPath))) {
      callback(ioError(INVALID_MODIFICATION_ERR));
      return;
    }
    if (destIsDir && hasEntries(newPath)) {
      callback(ioError(INVALID_MODIFICATION_ERR));
      return;
    }
    // rename replaces a file or an empty directory in one step.
    if (::rename(srcPath->c_str(), newPath.c_str()) != 0) {
      err = errno;
      if (err == EXDEV) {
        // Another file system: copy into place, then remove the source.
        err = srcIsDir ? copyDirectoryAtomically(*srcPath, newPath, true) : copyFileAtomically(*srcPath, newPath, true);
        if (!err) {
          std::error_code ec;
          fs::remove_all(*srcPath, ec);
        }
      }
    }
  }
  if (err) {
    callback(ioError(fileErrorForErrno(err)));
    return;
  }
  callback(VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK,
                                                                makeEntryForPath(newFullPath, srcIsDir)));
}

// ---- reading ----

std::optional<std::string> VLMLocalFilesystem::getMimeTypeFromPath(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  const std::string extension = extensionOf(*path);
  if (extension.empty()) return std::nullopt;
  std::string type = vlm::mimeTypeForExtension(extension);
  if (!type.empty()) return type;
  const std::string ext = lower(extension);
  if (ext == "m4a") return std::string("audio/mp4");
  if (ext.find("wav") != std::string::npos) return std::string("audio/wav");
  if (ext.find("css") != std::string::npos) return std::string("text/css");
  return std::nullopt;
}

std::optional<std::string> VLMLocalFilesystem::mimeTypeForFileAtPath(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0) return std::nullopt;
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
  if (!isInsideRoot(*path, true)) {
    callback(std::nullopt, mimeType, SECURITY_ERR);
    return;
  }
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    callback(std::nullopt, mimeType, NOT_FOUND_ERR);
    return;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t from = start > 0 ? static_cast<std::uint64_t>(start) : 0;
  // An end before the start reads on to the end of the file.
  std::uint64_t to = size;
  if (end >= 0 && static_cast<std::uint64_t>(end) >= from) to = std::min<std::uint64_t>(static_cast<std::uint64_t>(end), size);
  Bytes data(from < to ? static_cast<std::size_t>(to - from) : 0);
  std::size_t done = 0;
  int code = 0;
  while (done < data.size()) {
    const ssize_t n = ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(from + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      code = NOT_READABLE_ERR;
      break;
    }
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (code) {
    callback(std::nullopt, mimeType, code);
    return;
  }
  data.resize(done);
  callback(std::move(data), mimeType, 0);
}
