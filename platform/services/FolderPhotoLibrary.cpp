/*
 * Presents the pictures and videos beneath one folder as a photo library, addressed by identifiers
 * computed from their paths relative to that folder. Listing walks the tree and fills a map from
 * identifier to relative path; later lookups try that map first and rebuild it when an entry is
 * missing or stale. Listing, URL lookup, reading and saving ask whether access is refused before
 * they take the mutex, because that check takes it too. The mutex guards the folder, the map, the
 * forced status and the consent store pointer, and methods ending in Locked expect the caller to
 * hold it.
 */
#include "platform/services/FolderPhotoLibrary.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/runtime/MimeTypes.h"
#include "platform/runtime/Text.h"
#include "platform/services/PermissionStore.h"

namespace vlm::services {

namespace {

// Deep enough for any sensible picture folder, shallow enough that a
// pathological tree cannot keep a lookup busy for long.
constexpr int kMaxDepth = 12;

std::string extensionOf(const std::string& name) {
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden name and a trailing dot has nothing after it, so ".jpg" and
  // "photo." both have no extension; "a.b.png" gives "png".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  return name.substr(dot + 1);
}

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(g_ascii_toupper(c));
  return text;
}

bool isMedia(const std::string& mimeType) {
  return mimeType.rfind("image/", 0) == 0 || mimeType.rfind("video/", 0) == 0;
}

// Collects media files depth first, keyed by identifier. The root is depth 0, so files in a folder
// at depth 12 are still found but its subfolders are not entered. A folder that cannot be opened
// is skipped and the rest of the walk goes on.
void walk(const std::string& root, const std::string& relative, int depth, std::map<std::string, std::string>& out) {
  const std::string dirPath = relative.empty() ? root : root + "/" + relative;
  DIR* dir = ::opendir(dirPath.c_str());
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;  // ".", "..", hidden files and our own temporaries
    const std::string childRelative = relative.empty() ? name : relative + "/" + name;
    struct stat st;
    // lstat reports a symbolic link as a link, so it passes neither test below: the walk cannot
    // leave the root through one or run in a circle.
    if (::lstat((root + "/" + childRelative).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth < kMaxDepth) walk(root, childRelative, depth + 1, out);
    } else if (S_ISREG(st.st_mode) && isMedia(vlm::mimeTypeForExtension(extensionOf(name)))) {
      out.emplace(FolderPhotoLibrary::identifierForRelativePath(childRelative), childRelative);
    }
  }
  ::closedir(dir);
}

}  // namespace

FolderPhotoLibrary::FolderPhotoLibrary(std::string folder) : folder_(std::move(folder)) {}

std::string FolderPhotoLibrary::folder() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

void FolderPhotoLibrary::setFolder(std::string folder) {
  std::lock_guard lock(mutex_);
  folder_ = std::move(folder);
  // The cached relative paths were found in the old folder.
  known_.clear();
}

// A forced status overrides both the consent store and the folder check; nullopt hands the
// decision back to them.
void FolderPhotoLibrary::setAuthorizationStatus(std::optional<PhotoAuthorizationStatus> status) {
  std::lock_guard lock(mutex_);
  forcedStatus_ = status;
}

// Takes the first 32 of the digest's 64 hex digits and groups them 8-4-4-4-12, like a UUID. The
// same relative path gives the same identifier in every run, so none need storing; a renamed or
// moved file gets a new one.
std::string FolderPhotoLibrary::identifierForRelativePath(const std::string& relativePath) {
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, relativePath.c_str(), -1);
  const std::string hex = upper(std::string(digest, 32));
  g_free(digest);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

// The store is not owned and must outlive its use here. Without one, consent counts as given.
void FolderPhotoLibrary::setConsent(PermissionStore* store) {
  std::lock_guard lock(mutex_);
  consent_ = store;
}

PhotoAuthorizationStatus FolderPhotoLibrary::authorizationStatus() {
  std::string folder;
  PermissionStore* consent = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (forcedStatus_) return *forcedStatus_;
    folder = folder_;
    consent = consent_;
  }
  // Asked on copies with the mutex released, so neither the store nor the disk is waited for under
  // the lock.
  const auto answer = consent ? consent->status("photos") : AuthorizationStatus::Authorized;
  if (answer == AuthorizationStatus::Denied) return PhotoAuthorizationStatus::Denied;
  // A folder the user has made unreadable to the shell is the desktop's own
  // way of refusing access.
  struct stat st;
  // A folder that does not exist yet is not a refusal, since save can create it. Listing needs
  // read permission and reaching the files needs search permission, hence both bits.
  if (::stat(folder.c_str(), &st) == 0 && ::access(folder.c_str(), R_OK | X_OK) != 0)
    return PhotoAuthorizationStatus::Denied;
  return answer == AuthorizationStatus::NotDetermined ? PhotoAuthorizationStatus::NotDetermined
                                                       : PhotoAuthorizationStatus::Authorized;
}

bool FolderPhotoLibrary::refused() {
  const auto status = authorizationStatus();
  return status == PhotoAuthorizationStatus::Denied || status == PhotoAuthorizationStatus::Restricted;
}

std::map<std::string, std::string> FolderPhotoLibrary::scanLocked() const {
  std::map<std::string, std::string> found;
  if (!folder_.empty()) walk(folder_, "", 0, found);
  return found;
}

std::optional<PhotoItem> FolderPhotoLibrary::itemAtLocked(const std::string& relativePath) const {
  struct stat st;
  if (::lstat((folder_ + "/" + relativePath).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  PhotoItem item;
  item.identifier = identifierForRelativePath(relativePath);
  const auto slash = relativePath.rfind('/');
  item.fileName = slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
  item.extension = upper(extensionOf(item.fileName));
  item.mimeType = vlm::mimeTypeForExtension(extensionOf(item.fileName));
  item.size = static_cast<std::uint64_t>(st.st_size);
  // Milliseconds since the epoch, with the fraction cut off: 5 s and 250900000 ns give 5250.
  item.date = static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec / 1000000);
  return item;
}

std::optional<PhotoItem> FolderPhotoLibrary::itemForPath(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // The separator test stops a mere common prefix: with the folder "/pics", "/pics2/a.jpg" is
  // turned down, and so is "/pics/", which names no file.
  if (folder_.empty() || path.size() <= folder_.size() + 1 || path.compare(0, folder_.size(), folder_) != 0 ||
      path[folder_.size()] != '/')
    return std::nullopt;
  const std::string relative = path.substr(folder_.size() + 1);
  if (relative.find("/../") != std::string::npos || relative.starts_with("../")) return std::nullopt;
  return itemAtLocked(relative);
}

std::optional<std::string> FolderPhotoLibrary::relativePathLocked(const std::string& identifier) {
  auto known = known_.find(identifier);
  // A cached entry counts only while a regular file is still at its path; otherwise one full walk
  // refreshes the whole map.
  if (known != known_.end() && itemAtLocked(known->second)) return known->second;
  // Unknown, or moved since the last walk: look again.
  known_ = scanLocked();
  known = known_.find(identifier);
  if (known == known_.end()) return std::nullopt;
  return known->second;
}

std::optional<std::vector<PhotoItem>> FolderPhotoLibrary::items(PhotoLibraryError& error) {
  if (refused()) {
    error = photoLibraryAccessDeniedError();
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  known_ = scanLocked();
  std::vector<PhotoItem> out;
  // A file that vanished between the walk and this look is left out.
  for (const auto& [identifier, relative] : known_)  // identifier order: stable, and independent of the disk's order
    if (auto item = itemAtLocked(relative)) out.push_back(std::move(*item));
  return out;
}

// Returning nullopt with `error` empty means the URL names nothing here; `error` is set only when
// access is refused.
std::optional<PhotoItem> FolderPhotoLibrary::itemForURL(const vlm::URL& url, std::optional<PhotoLibraryError>& error) {
  error.reset();
  if (refused()) {
    error = photoLibraryAccessDeniedError();
    return std::nullopt;
  }
  if (url.scheme() != "assets-library") return std::nullopt;
  const auto identifier = photoIdentifierFromURL(url);
  if (!identifier) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto relative = relativePathLocked(*identifier);
  if (!relative) return std::nullopt;
  return itemAtLocked(*relative);
}

// The mutex covers only finding the path, so a long read does not hold up other calls. An offset
// at or past the end gives empty bytes, not an error.
std::optional<Bytes> FolderPhotoLibrary::readBytes(const PhotoItem& item, std::uint64_t offset, std::uint64_t length,
                                                   PhotoLibraryError& error) {
  if (refused()) {
    error = photoLibraryAccessDeniedError();
    return std::nullopt;
  }
  std::string path;
  {
    std::lock_guard lock(mutex_);
    const auto relative = relativePathLocked(item.identifier);
    if (!relative) {
      error = {kPhotoLibraryReadFailed, "The item is no longer in the photo library."};
      return std::nullopt;
    }
    path = folder_ + "/" + *relative;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = {kPhotoLibraryReadFailed, g_strerror(errno)};
    return std::nullopt;
  }
  struct stat st;
  Bytes out;
  if (::fstat(fd, &st) == 0 && offset < static_cast<std::uint64_t>(st.st_size)) {
    const std::uint64_t available = static_cast<std::uint64_t>(st.st_size) - offset;
    // Clamped to what is left: offset 900 and length 500 in a 1000-byte file read 100 bytes.
    out.resize(static_cast<std::size_t>(std::min(length, available)));
    std::size_t done = 0;
    // pread may deliver less than asked, so the loop continues from `done`; if the file shrank
    // meanwhile, the result is cut to what arrived.
    while (done < out.size()) {
      const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    out.resize(done);
  }
  ::close(fd);
  return out;
}

std::optional<PhotoItem> FolderPhotoLibrary::save(const Bytes& data, const std::string& extension,
                                                  PhotoLibraryError& error) {
  if (refused()) {
    error = photoLibraryAccessDeniedError();
    return std::nullopt;
  }
  std::string ext;
  // Keeping only letters and digits turns ".JPG" into "jpg" and keeps separators out of the file
  // name built below.
  for (char c : vlm::asciiLowercase(extension))
    if (g_ascii_isalnum(c)) ext.push_back(c);
  if (ext.empty() || !isMedia(vlm::mimeTypeForExtension(ext))) {
    error = {kPhotoLibraryWriteFailed, "Only pictures and videos can be saved to the photo library."};
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  if (g_mkdir_with_parents(folder_.c_str(), 0755) != 0) {
    error = {kPhotoLibraryWriteFailed, g_strerror(errno)};
    return std::nullopt;
  }
  // Written beside its place under a hidden name, then renamed, so a walk
  // never sees half a picture.
  static std::atomic<unsigned> serial{0};
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  // The counter keeps names apart when two saves fall in the same millisecond.
  const std::string stem = "velum-" + std::to_string(now) + "-" + std::to_string(serial++);
  const std::string temporary = folder_ + "/." + stem + ".part";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = {kPhotoLibraryWriteFailed, g_strerror(errno)};
    return std::nullopt;
  }
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // The data is flushed to disk before the rename, so the visible name is not given to unwritten
  // contents.
  const bool written = done == data.size() && ::fsync(fd) == 0;
  // Saved at once because close may change errno; a failed rename reports its own, read before the
  // unlink.
  const int writeErrno = errno;
  ::close(fd);
  const std::string relative = stem + "." + ext;
  if (!written || ::rename(temporary.c_str(), (folder_ + "/" + relative).c_str()) != 0) {
    error = {kPhotoLibraryWriteFailed, g_strerror(written ? errno : writeErrno)};
    ::unlink(temporary.c_str());
    return std::nullopt;
  }
  // Lets the new item be looked up without another walk.
  known_[identifierForRelativePath(relative)] = relative;
  return itemAtLocked(relative);
}

}  // namespace vlm::services
