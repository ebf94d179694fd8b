/*
 * Answers the file commands of a page: an action typically takes a URL from the command, finds the
 * filesystem it names, lets that do the work and sends the result under the command's callback id.
 * pluginInitialize has to run first, as it fills the list of filesystems and the root paths. The
 * order of that list matters: requestFileSystem selects by index, and path lookups settle ties by
 * it. Copies, moves, reads and writes run on the delegate's background queue and refer to the
 * plugin weakly, so a plugin that has gone sends no answer. A mutex guards the process-wide record
 * of factories and the current plugin.
 */
#include "plugins/files/VLMFile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>

#include "platform/runtime/Base64.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/StringTruth.h"
#include "platform/runtime/URL.h"
#include "platform/runtime/Sandbox.h"
#include "platform/runtime/Text.h"
#include "platform/services/DeviceServices.h"
#include "platform/services/FileSystemAccess.h"
#include "plugins/files/VLMFilesystemURLProtocol.h"
#include "plugins/files/VLMLocalFilesystem.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMViewController.h"
#include "shell/VelumPreferences.h"

namespace {

using Ptr = VLMPluginResult::Ptr;

Ptr ioError(int code) { return VLMPluginResult::resultWithStatusMessageAsInt(VLMCommandStatus::IOException, code); }
// The same codes as ioError, but under the status Error, which the page can tell apart from
// IOException.
Ptr error(int code) { return VLMPluginResult::resultWithStatusMessageAsInt(VLMCommandStatus::Error, code); }

// Shared by all plugin instances; the mutex guards both other members. The plugin is held weakly,
// so this record does not keep a discarded one alive.
struct Registry {
  std::mutex mutex;
  std::weak_ptr<VLMFile> current;
  std::map<std::string, VLMFile::FilesystemFactory> factories;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: background reads may outlive statics
  return *r;
}

// The path with its links resolved, so it compares with the paths that
// "file://" arguments resolve to; unchanged when it does not exist (yet).
std::string standardized(const std::string& path, vlm::services::FileSystemAccess& files) {
  return files.realPath(path).value_or(path);
}

// Links resolved for the part of the path that exists; the rest kept.
std::string resolvingSymlinks(const std::string& path, vlm::services::FileSystemAccess& files) {
  // Walks up until a prefix exists, moving each missing component from head to tail. If "/a/link"
  // leads to "/b" and "new/x" does not exist below it, head shrinks to "/a/link", tail grows to
  // "/new/x" and the result is "/b/new/x".
  std::string head = path;
  std::string tail;
  while (!head.empty() && head != "/") {
    // A prefix that resolves to "/" is dropped before the tail is added, since the tail brings its
    // own "/" and the result would otherwise begin with "//".
    if (auto real = files.realPath(head)) return (*real == "/" && !tail.empty() ? "" : *real) + tail;
    const auto slash = head.rfind('/');
    // A relative path of which no part exists comes back as it was.
    if (slash == std::string::npos) return path;
    tail = head.substr(slash) + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
  // Reached when head is down to "/" or empty: no component existed, so there was no link to
  // resolve.
  return path;
}

// The path ends in "/" before it is made a URL, so a page can append a file name to the result
// directly.
std::string directoryURL(std::string path) {
  if (path.empty() || path.back() != '/') path += "/";
  return vlm::URL::fileURLWithPath(path).absoluteString();
}


bool isDirectory(const std::string& path, vlm::services::FileSystemAccess& files) {
  auto status = files.statusOfPath(path);
  return status && status->isDirectory();
}

}  // namespace

// ---- process-wide records ----

void VLMFile::registerFilesystemFactory(const std::string& name, FilesystemFactory factory) {
  // A later registration under the same name replaces the earlier one. Factories are read during
  // pluginInitialize, so one registered afterwards has no effect on a plugin that is already
  // initialized.
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.factories[name] = std::move(factory);
}

std::shared_ptr<VLMFile> VLMFile::currentFilePlugin() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Gives the plugin initialized last, or null when there has been none or it no longer exists.
  return r.current.lock();
}

// ---- start ----

const VLMActionTable& VLMFile::actions() const {
  // Built on the first call and shared by all instances, which works because it holds member
  // pointers and no object. The keys are the names pages call, so renaming one breaks those pages.
  static const VLMActionTable table = VLMActionTable::of<VLMFile>({
      {"requestFileSystem", &VLMFile::requestFileSystem},
      {"requestAllFileSystems", &VLMFile::requestAllFileSystems},
      {"requestAllPaths", &VLMFile::requestAllPaths},
      {"resolveLocalFileSystemURI", &VLMFile::resolveLocalFileSystemURI},
      {"getFile", &VLMFile::getFile},
      {"getDirectory", &VLMFile::getDirectory},
      {"getParent", &VLMFile::getParent},
      {"setMetadata", &VLMFile::setMetadata},
      {"remove", &VLMFile::remove},
      {"removeRecursively", &VLMFile::removeRecursively},
      {"copyTo", &VLMFile::copyTo},
      {"moveTo", &VLMFile::moveTo},
      {"getFileMetadata", &VLMFile::getFileMetadata},
      {"readEntries", &VLMFile::readEntries},
      {"readAsText", &VLMFile::readAsText},
      {"readAsDataURL", &VLMFile::readAsDataURL},
      {"readAsArrayBuffer", &VLMFile::readAsArrayBuffer},
      {"readAsBinaryString", &VLMFile::readAsBinaryString},
      {"truncate", &VLMFile::truncate},
      {"write", &VLMFile::write},
      {"testFileExists", &VLMFile::testFileExists},
      {"testDirectoryExists", &VLMFile::testDirectoryExists},
      {"getFreeDiskSpace", &VLMFile::getFreeDiskSpace},
      {"_getLocalFilesystemPath", &VLMFile::_getLocalFilesystemPath},
  });
  return table;
}

vlm::services::FileSystemAccess& VLMFile::files() const {
  // Without a view controller or platform services (a plugin made on its
  // own), the process-wide instance: there is only one real file system.
  if (auto controller = viewController()) {
    if (auto* services = controller->platform().services()) return services->files();
  }
  return vlm::services::defaultFileSystemAccess();
}

const Json& VLMFile::settings() const {
  // Static, so the returned reference stays valid after the call when there is no view controller.
  static const Json empty = Json::object();
  auto controller = viewController();
  return controller ? controller->settings() : empty;
}

void VLMFile::pluginInitialize() {
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.current = std::static_pointer_cast<VLMFile>(shared_from_this());
  }
  VLMFilesystemURLProtocol::registerProtocol();

  // Clearing first lets initialization run again without listing the filesystems twice.
  fileSystems_.clear();
  // The Library folder is resolved before "/files" is added: while "files" does not exist yet,
  // resolving the joined path would return it with its links unresolved.
  appLibraryPath_ = standardized(vlm::Sandbox::library(), files()) + "/files";
  appTempPath_ = standardized(vlm::Sandbox::temporary(), files());
  rootDocsPath_ = standardized(vlm::Sandbox::documents(), files());

  const Json locationSetting = velumSettingForKey(settings(), "iospersistentfilelocation");
  // Case does not matter: "Library" and "library" are the same choice. A setting that is missing
  // or not text counts as "compatibility", which puts "persistent" in the documents folder.
  const std::string location =
      locationSetting.is_string() ? vlm::asciiLowercase(locationSetting.get<std::string>())
                                  : std::string("compatibility");

  std::string why;
  // Registered first to take index 0, with "persistent" following at index 1. These are the values
  // of TEMPORARY and PERSISTENT in the web's file system API, and requestFileSystem uses its type
  // argument as the index.
  if (files().makeDirectories(appTempPath_, why)) {
    registerFilesystem(std::make_shared<VLMLocalFilesystem>("temporary", appTempPath_, files()));
  } else {
    vlm::log("Unable to create temporary directory: " + why);
  }

  if (location == "library") {
    if (files().makeDirectories(appLibraryPath_, why)) {
      registerFilesystem(std::make_shared<VLMLocalFilesystem>("persistent", appLibraryPath_, files()));
    } else {
      vlm::log("Unable to create library directory: " + why);
    }
  } else if (location == "compatibility") {
    registerFilesystem(std::make_shared<VLMLocalFilesystem>("persistent", rootDocsPath_, files()));
  } else {
    // A configuration mistake disables "persistent" and leaves the rest working.
    vlm::log(
        "File plugin configuration error: Please set iosPersistentFileLocation in config.xml to one of \"library\" "
        "(for new applications) or \"compatibility\" (for compatibility with previous versions)");
  }

  // The factory is copied under the lock and called after its release. The mutex is not recursive,
  // so a factory that itself called currentFilePlugin or registerFilesystemFactory would otherwise
  // block forever.
  FilesystemFactory assets;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto found = r.factories.find("assets-library");
    if (found != r.factories.end()) assets = found->second;
  }
  if (assets) {
    if (auto fileSystem = assets(*this)) {
      // Set again whatever name the factory chose, because URLs find their filesystem by this
      // name.
      fileSystem->setName("assets-library");
      registerFilesystem(fileSystem);
    }
  }

  const auto extras = getExtraFileSystemsPreference();
  const auto available = getAvailableFileSystems();
  // The two folders kept out of backups are prepared only if they are enabled. Each is created
  // before it is marked, and marked only when it could be created; the filesystem itself is
  // registered further down in either case.
  for (const char* name : {"library-nosync", "documents-nosync"}) {
    if (std::find(extras.begin(), extras.end(), name) == extras.end()) continue;
    for (const auto& [availableName, root] : available) {
      if (availableName != name) continue;
      if (files().makeDirectories(root, why)) makeNonSyncable(root);
    }
  }
  registerExtraFileSystems(extras, available);
}

std::vector<std::string> VLMFile::getExtraFileSystemsPreference() const {
  const Json value = velumSettingForKey(settings(), "iosextrafilesystems");
  // A missing setting enables the full list. An empty text yields a single empty name, which
  // registerExtraFileSystems logs as unrecognized.
  const std::string list = value.is_string() ? vlm::asciiLowercase(value.get<std::string>())
                                             : std::string("library,library-nosync,documents,documents-nosync,cache,bundle,root");
  // Items are taken as written: " cache" is not "cache".
  std::vector<std::string> items;
  std::size_t start = 0;
  // Runs once per comma and once for the last item, so "cache,,root" gives "cache", "" and "root".
  for (;;) {
    const auto comma = list.find(',', start);
    items.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

std::vector<std::pair<std::string, std::string>> VLMFile::getAvailableFileSystems() const {
  const std::string library = standardized(vlm::Sandbox::library(), files());
  const std::string documents = standardized(vlm::Sandbox::documents(), files());
  // The roots overlap: each "NoCloud" folder lies inside another root, and "/" contains them all.
  // fileSystemURLforLocalPath sorts this out by preferring the shortest remaining path.
  return {
      {"library", library},
      {"library-nosync", library + "/NoCloud"},
      {"documents", documents},
      {"documents-nosync", documents + "/NoCloud"},
      {"cache", standardized(vlm::Sandbox::caches(), files())},
      {"bundle", standardized(vlm::Bundle::mainBundle().bundlePath(), files())},
      {"root", "/"},
  };
}

void VLMFile::registerExtraFileSystems(const std::vector<std::string>& filesystems,
                                       const std::vector<std::pair<std::string, std::string>>& available) {
  std::vector<std::string> installed;
  for (const auto& name : filesystems) {
    // A repeated name is registered once; fileSystemByName would find only the first of them
    // anyway.
    if (std::find(installed.begin(), installed.end(), name) != installed.end()) continue;
    auto found = std::find_if(available.begin(), available.end(), [&](const auto& item) { return item.first == name; });
    // An unknown name is logged and skipped, and the names after it are still registered.
    if (found == available.end()) {
      vlm::log("Unrecognized extra filesystem identifier: " + name);
      continue;
    }
    registerFilesystem(std::make_shared<VLMLocalFilesystem>(name, found->second, files()));
    installed.push_back(name);
  }
}

bool VLMFile::makeNonSyncable(const std::string& path) { return files().setExcludedFromBackup(path); }

// ---- operations ----

void VLMFile::registerFilesystem(const std::shared_ptr<VLMFileSystem>& fileSystem) {
  if (!fileSystem) return;
  // Native URLs follow the command delegate's transformer as it is at each
  // call, not as it was at start.
  std::weak_ptr<VLMFile> weak = std::static_pointer_cast<VLMFile>(shared_from_this());
  // The capture is weak because the plugin owns the filesystem and the filesystem owns this
  // function; a strong one would close a cycle and none of them would be freed. With the plugin or
  // delegate gone, or no transformer set, the URL passes through unchanged.
  fileSystem->setUrlTransformer([weak](const vlm::URL& url) {
    auto plugin = weak.lock();
    auto delegate = plugin ? plugin->commandDelegate() : nullptr;
    if (delegate && delegate->urlTransformer()) return delegate->urlTransformer()(url);
    return url;
  });
  fileSystems_.push_back(fileSystem);
}

std::shared_ptr<VLMFileSystem> VLMFile::fileSystemByName(const std::string& name) const {
  for (const auto& fileSystem : fileSystems_) {
    if (fileSystem->name() == name) return fileSystem;
  }
  return nullptr;
}

// Null stands for a missing URL, a URL without a filesystem name and an unknown name alike. A
// non-null result therefore also proves that the URL is set, which is why the actions test only
// the filesystem before they dereference the URL.
std::shared_ptr<VLMFileSystem> VLMFile::filesystemForURL(const std::optional<VLMFilesystemURL>& url) const {
  if (!url || !url->fileSystemName()) return nullptr;
  return fileSystemByName(*url->fileSystemName());
}

std::optional<VLMFilesystemURL> VLMFile::fileSystemURLforArg(const std::string& urlArg) const {
  if (urlArg.rfind("file://", 0) == 0) {
    auto url = vlm::URL::parse(urlArg);
    if (!url) return std::nullopt;
    return fileSystemURLforLocalPath(resolvingSymlinks(url->path(), files()));
  }
  return VLMFilesystemURL::fileSystemURLWithString(urlArg);
}

std::optional<VLMFilesystemURL> VLMFile::fileSystemURLforLocalPath(const std::string& localPath) const {
  // Asks each filesystem that can map disk paths and keeps the shortest full path, which belongs
  // to the innermost root. With roots "/L" and "/L/NoCloud", the path "/L/NoCloud/a" is
  // "/NoCloud/a" (10 characters) in the first and "/a" (2) in the second, so the second is chosen.
  auto search = [this](const std::string& path) {
    std::optional<VLMFilesystemURL> best;
    for (const auto& fileSystem : fileSystems_) {
      if (!fileSystem->answersURLforFilesystemPath()) continue;
      auto url = fileSystem->URLforFilesystemPath(path);
      if (!url || !url->fullPath()) continue;
      // Strictly shorter: on a tie the earlier filesystem keeps it.
      if (!best || url->fullPath()->size() < best->fullPath()->size()) best = url;
    }
    return best;
  };
  auto found = search(localPath);
  if (!found) {
    // Roots are kept with their links resolved; so may the path need to be.
    const std::string resolved = resolvingSymlinks(localPath, files());
    // Searched again only if resolving changed the path; the same text would just miss again.
    if (resolved != localPath) found = search(resolved);
  }
  return found;
}

std::optional<Json> VLMFile::makeEntryForPath(const std::string& fullPath, const std::string& fsName,
                                              bool isDirectory) const {
  auto fileSystem = fileSystemByName(fsName);
  if (!fileSystem) return std::nullopt;
  return fileSystem->makeEntryForPath(fullPath, isDirectory);
}

std::optional<Json> VLMFile::makeEntryForLocalURL(const VLMFilesystemURL& url) const {
  auto fileSystem = filesystemForURL(url);
  if (!fileSystem) return std::nullopt;
  return fileSystem->makeEntryForLocalURL(url);
}

std::optional<Json> VLMFile::makeEntryForURL(const vlm::URL& url) const {
  auto fsURL = fileSystemURLforArg(url.absoluteString());
  if (!fsURL) return std::nullopt;
  return makeEntryForLocalURL(*fsURL);
}

// Finds the best matching filesystem for a disk path and builds the entry there, or gives nothing
// when none matches. isDirectory is passed on as given, not looked up here.
std::optional<Json> VLMFile::getDirectoryEntry(const std::string& target, bool isDirectory) const {
  auto url = fileSystemURLforLocalPath(target);
  if (!url || !url->fileSystemName() || !url->fullPath()) return std::nullopt;
  return makeEntryForPath(*url->fullPath(), *url->fileSystemName(), isDirectory);
}

std::optional<std::string> VLMFile::filesystemPathForURL(const VLMFilesystemURL& url) const {
  if (!url.fileSystemName()) return std::nullopt;
  for (const auto& fileSystem : fileSystems_) {
    // The name alone is not enough: a filesystem that cannot give paths is passed over, and the
    // search goes on.
    if (fileSystem->name() == *url.fileSystemName() && fileSystem->answersFilesystemPathForURL())
      return fileSystem->filesystemPathForURL(url);
  }
  return std::nullopt;
}

std::optional<std::string> VLMFile::getMimeTypeFromPath(const std::string& fullPath) {
  return VLMLocalFilesystem::getMimeTypeFromPath(fullPath);
}

std::optional<std::uint64_t> VLMFile::checkFreeDiskSpace(const std::string& path) const {
  // A reader that has been set replaces the real query, and so decides both the quota check and
  // the reported free space.
  if (freeSpaceReader) return freeSpaceReader(path);
  return files().freeDiskSpace(path);
}

// Decoding first keeps an already encoded path from being encoded twice: "a b" and "a%20b" both
// end as "a%20b". Text with escapes that cannot be decoded gives nothing.
std::optional<std::string> VLMFile::encodePath(const std::string& path) {
  auto decoded = vlm::percentDecode(path);
  if (!decoded) return std::nullopt;
  return vlm::percentEncodeFragment(*decoded);
}

// ---- helpers of the actions ----

void VLMFile::send(const VLMPluginResult::Ptr& result, const VLMInvokedUrlCommand& command) const {
  // Without a delegate there is no way back to the page, so the result is dropped.
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, command.callbackId());
}

// Callers test the second value: when it is set, the URL is set too. An argument that is not text
// leaves both empty, while a URL naming an unknown filesystem comes back with a null second value.
std::pair<std::optional<VLMFilesystemURL>, std::shared_ptr<VLMFileSystem>> VLMFile::urlArgument(
    const VLMInvokedUrlCommand& command, std::size_t index) const {
  const Json arg = command.argumentAtIndex(index);
  if (!arg.is_string()) return {std::nullopt, nullptr};
  auto url = fileSystemURLforArg(arg.get<std::string>());
  return {url, filesystemForURL(url)};
}

// ---- actions ----

void VLMFile::requestFileSystem(const VLMInvokedUrlCommand& command) {
  const std::int64_t type = vlm::platformIntegerValue(command.argumentAtIndex(0));
  const auto size = static_cast<std::uint64_t>(vlm::platformIntegerValue(command.argumentAtIndex(1)));
  // The unsigned cast covers negative types in the same comparison: -1 becomes the largest 64-bit
  // value, which is past the end of any list.
  if (static_cast<std::uint64_t>(type) >= fileSystems_.size()) {
    vlm::log("No filesystem of type requested");
    send(error(NOT_FOUND_ERR), command);
    return;
  }
  auto freeSpace = checkFreeDiskSpace(rootDocsPath_);
  // Refuses only when the free space is known and smaller than the size asked for; an equal amount
  // passes, and so does a figure that cannot be read. The documents folder is measured whichever
  // filesystem was requested.
  if (freeSpace && *freeSpace < size) {
    send(ioError(QUOTA_EXCEEDED_ERR), command);
    return;
  }
  const auto& fileSystem = fileSystems_[static_cast<std::size_t>(type)];
  Json answer = Json::object();
  answer["name"] = fileSystem->name();
  answer["root"] = fileSystem->makeEntryForPath("/", true);
  send(VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK, answer), command);
}

void VLMFile::requestAllFileSystems(const VLMInvokedUrlCommand& command) {
  Json roots = Json::array();
  // The roots come in registration order, so a position in this array is also the type that
  // requestFileSystem accepts.
  for (const auto& fileSystem : fileSystems_) roots.push_back(fileSystem->makeEntryForPath("/", true));
  send(VLMPluginResult::resultWithStatusMessageAsArray(VLMCommandStatus::OK, roots), command);
}

void VLMFile::requestAllPaths(const VLMInvokedUrlCommand& command) {
  const std::string library = standardized(vlm::Sandbox::library(), files());
  const std::string cloud = library + "/Cloud";
  const std::string noCloud = library + "/NoCloud";
  std::string why;
  files().makeDirectories(cloud, why);
  // pluginInitialize prepares this folder only when "library-nosync" is enabled. "dataDirectory"
  // is handed out regardless, so the folder is created and marked here as well.
  if (files().makeDirectories(noCloud, why)) makeNonSyncable(noCloud);
  Json paths = Json::object();
  paths["applicationDirectory"] = directoryURL(standardized(vlm::Bundle::mainBundle().bundlePath(), files()));
  paths["applicationStorageDirectory"] = directoryURL(standardized(vlm::Sandbox::home(), files()));
  paths["dataDirectory"] = directoryURL(noCloud);
  paths["syncedDataDirectory"] = directoryURL(cloud);
  paths["documentsDirectory"] = directoryURL(standardized(vlm::Sandbox::documents(), files()));
  paths["cacheDirectory"] = directoryURL(standardized(vlm::Sandbox::caches(), files()));
  paths["tempDirectory"] = directoryURL(standardized(vlm::Sandbox::temporary(), files()));
  send(VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK, paths), command);
}

void VLMFile::resolveLocalFileSystemURI(const VLMInvokedUrlCommand& command) {
  const Json arg = command.argumentAtIndex(0);
  // Unlike urlArgument, this encodes the text first, so a page may pass a URL with plain spaces in
  // it.
  auto encoded = arg.is_string() ? encodePath(arg.get<std::string>()) : std::nullopt;
  auto url = encoded ? fileSystemURLforArg(*encoded) : std::nullopt;
  auto fileSystem = filesystemForURL(url);
  // One answer for four cases: an argument that is not text, escapes that cannot be decoded, a URL
  // that cannot be resolved and a filesystem that is not registered.
  if (!fileSystem) {
    send(error(ENCODING_ERR), command);
    return;
  }
  send(fileSystem->entryForLocalURI(*url), command);
}

void VLMFile::getFile(const VLMInvokedUrlCommand& command) {
  auto [url, fileSystem] = urlArgument(command, 0);
  if (!fileSystem) {
    send(ioError(NOT_FOUND_ERR), command);
    return;
  }
  const Json path = command.argumentAtIndex(1);
  if (!path.is_string()) {
    send(ioError(ENCODING_ERR), command);
    return;
  }
  const Json options = command.argumentAtIndex(2);
  // getDirectory ends here too, marked by "getDir" in the options. Options that are not an object
  // are replaced by an empty one, so the filesystem can look up keys without checking the type.
  send(fileSystem->getFileForURL(*url, path.get<std::string>(), options.is_object() ? options : Json::object()),
       command);
}

void VLMFile::getDirectory(const VLMInvokedUrlCommand& command) {
  Json arguments = command.arguments().is_array() ? command.arguments() : Json::array();
  Json options = arguments.size() > 2 && arguments[2].is_object() ? arguments[2] : Json::object();
  // Added to a copy of the caller's options, so flags such as "create" are kept. A call with only
  // a URL is padded to [url, null, {"getDir": 1}], and the null path then makes getFile answer
  // ENCODING_ERR.
  options["getDir"] = 1;
  if (arguments.size() > 2) {
    arguments[2] = options;
  } else {
    while (arguments.size() < 2) arguments.push_back(nullptr);  // a missing path is answered by getFile
    arguments.push_back(options);
  }
  // The callback id is carried over, so getFile's answer reaches the caller of getDirectory.
  getFile(VLMInvokedUrlCommand(arguments, command.callbackId(), command.className(), command.methodName()));
}

void VLMFile::getParent(const VLMInvokedUrlCommand& command) {
  auto [url, fileSystem] = urlArgument(command, 0);
  send(fileSystem ? fileSystem->getParentForURL(*url) : ioError(NOT_FOUND_ERR), command);
}

void VLMFile::setMetadata(const VLMInvokedUrlCommand& command) {
  auto [url, fileSystem] = urlArgument(command, 0);
  const Json metadata = command.argumentAtIndex(1);
  send(fileSystem ? fileSystem->setMetadataForURL(*url, metadata.is_object() ? metadata : Json::object())
                  : ioError(NOT_FOUND_ERR),
       command);
}

void VLMFile::remove(const VLMInvokedUrlCommand& command) {
  auto [url, fileSystem] = urlArgument(command, 0);
  if (!fileSystem) return send(ioError(NOT_FOUND_ERR), command);
  // An empty full path names the filesystem itself rather than something in it, so it is refused
  // before the filesystem is asked.
  if (url->fullPath() && url->fullPath()->empty()) return send(ioError(NO_MODIFICATION_ALLOWED_ERR), command);
  send(fileSystem->removeFileAtURL(*url), command);
}

void VLMFile::removeRecursively(const VLMInvokedUrlCommand& command) {
  auto [url, fileSystem] = urlArgument(command, 0);
  if (!fileSystem) return send(ioError(NOT_FOUND_ERR), command);
  if (url->fullPath() && url->fullPath()->empty()) return send(ioError(NO_MODIFICATION_ALLOWED_ERR), command);
  send(fileSystem->recursiveRemoveFileAtURL(*url), command);
}

void VLMFile::copyTo(const VLMInvokedUrlCommand& command) { copyOrMove(command, true); }
void VLMFile::moveTo(const VLMInvokedUrlCommand& command) { copyOrMove(command, false); }

void VLMFile::copyOrMove(const VLMInvokedUrlCommand& command, bool copy) {
  const Json srcArg = command.argumentAtIndex(0);
  const Json destArg = command.argumentAtIndex(1);
  if (!srcArg.is_string() || !destArg.is_string()) return send(ioError(NOT_FOUND_ERR), command);

  // Without a name (or with a null one) the copy keeps the source's name.
  const Json nameArg = command.argumentAtIndex(2);
  std::string newName;
  if (nameArg.is_string()) {
    newName = nameArg.get<std::string>();
  } else if (auto parsed = vlm::URL::parse(srcArg.get<std::string>())) {
    // For a source ending in "/docs/a.txt" this is "a.txt".
    newName = parsed->lastPathComponent();
  }
  // Applies to a given and a derived name alike, and comes before the lookups, so such a name
  // answers ENCODING_ERR even if a filesystem is unknown too.
  if (newName.find(':') != std::string::npos) return send(ioError(ENCODING_ERR), command);

  auto srcURL = fileSystemURLforArg(srcArg.get<std::string>());
  auto destURL = fileSystemURLforArg(destArg.get<std::string>());
  auto srcFs = filesystemForURL(srcURL);
  auto destFs = filesystemForURL(destURL);
  if (!srcFs || !destFs) return send(ioError(NOT_FOUND_ERR), command);

  auto delegate = commandDelegate();
  // With no delegate there is neither a queue to run on nor a way to answer, so nothing is
  // started.
  if (!delegate) return;
  std::weak_ptr<VLMFile> weak = std::static_pointer_cast<VLMFile>(shared_from_this());
  delegate->runInBackground([weak, srcFs, destFs, srcURL = *srcURL, destURL = *destURL, newName, copy, command] {
    // Work still queued when the plugin goes away is not begun. Both filesystems are captured
    // strongly, so a copy already under way can finish; only its answer is then dropped.
    if (!weak.lock()) return;
    // The destination does the work and receives the source filesystem as an argument, which lets
    // files pass between different kinds of filesystem.
    destFs->copyFileToURL(destURL, newName, srcFs, srcURL, copy, [weak, command](VLMPluginResult::Ptr result) {
      if (auto self = weak.lock()) self->send(result, command);
    });
  });
}

void VLMFile::getFileMetadata(const VLMInvokedUrlCommand& command) {
  auto [url, fileSystem] = urlArgument(command, 0);
  if (!fileSystem) return send(ioError(NOT_FOUND_ERR), command);
  std::weak_ptr<VLMFile> weak = std::static_pointer_cast<VLMFile>(shared_from_this());
  // Called without the delegate's queue: the filesystem chooses when and where to call back, and
  // the photo library does so on a later turn of the main thread.
  fileSystem->getFileMetadataForURL(*url, [weak, command](VLMPluginResult::Ptr result) {
    if (auto self = weak.lock()) self->send(result, command);
  });
}

void VLMFile::readEntries(const VLMInvokedUrlCommand& command) {
  auto [url, fileSystem] = urlArgument(command, 0);
  send(fileSystem ? fileSystem->readEntriesAtURL(*url) : ioError(NOT_FOUND_ERR), command);
}

// Shared by the four readAs actions. startIndex is the position of the start argument, with the
// end right after it: 1 in general, 2 for readAsText, whose encoding comes before them. answer
// turns the bytes into a result and is called only after a successful read.
void VLMFile::readInBackground(const VLMInvokedUrlCommand& command, std::size_t startIndex,
                               std::function<VLMPluginResult::Ptr(Bytes data, const std::string& mimeType)> answer) {
  auto [url, fileSystem] = urlArgument(command, 0);
  if (!fileSystem) return send(ioError(NOT_FOUND_ERR), command);
  const std::int64_t start = vlm::platformIntegerValue(command.argumentAtIndex(startIndex));
  const std::int64_t end = vlm::platformIntegerValue(command.argumentAtIndex(startIndex + 1));
  auto delegate = commandDelegate();
  if (!delegate) return;
  std::weak_ptr<VLMFile> weak = std::static_pointer_cast<VLMFile>(shared_from_this());
  // A structured binding cannot be captured by its plain name in C++17, so the filesystem is
  // copied through an initializer; the URL is copied out of its optional the same way.
  delegate->runInBackground([weak, fileSystem = fileSystem, url = *url, start, end, command, answer] {
    if (!weak.lock()) return;
    fileSystem->readFileAtURL(url, start, end,
                              [weak, command, answer](std::optional<Bytes> data, const std::string& mimeType, int code) {
                                auto self = weak.lock();
                                if (!self) return;
                                // An empty file is present data with no bytes and counts as
                                // success. Absent data with code 0 is reported as NOT_FOUND_ERR,
                                // so the page never receives an error numbered 0.
                                if (!data || code != 0) {
                                  self->send(ioError(code ? code : NOT_FOUND_ERR), command);
                                  return;
                                }
                                self->send(answer(std::move(*data), mimeType), command);
                              });
  });
}

void VLMFile::readAsText(const VLMInvokedUrlCommand& command) {
  auto [url, fileSystem] = urlArgument(command, 0);
  // readInBackground makes this check too; doing it here first reports an unknown filesystem ahead
  // of a bad encoding.
  if (!fileSystem) return send(ioError(NOT_FOUND_ERR), command);
  const Json encoding = command.argumentAtIndex(1);
  // The case is ignored but the hyphen is required: "UTF-8" is accepted, "utf8" is refused.
  if (!encoding.is_string() || vlm::asciiLowercase(encoding.get<std::string>()) != "utf-8") {
    vlm::log("Only UTF-8 encodings are currently supported by readAsText");
    return send(ioError(ENCODING_ERR), command);
  }
  readInBackground(command, 2, [](Bytes data, const std::string&) {
    const char* text = reinterpret_cast<const char*>(data.data());
    // A byte range can cut a character in two. "é" is the bytes C3 A9, so a range ending after C3
    // is not valid UTF-8 and answers ENCODING_ERR instead of broken text.
    if (!vlm::isValidUTF8(std::string_view(text, data.size()))) return ioError(ENCODING_ERR);
    return VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, std::string(text, data.size()));
  });
}

void VLMFile::readAsDataURL(const VLMInvokedUrlCommand& command) {
  readInBackground(command, 1, [](Bytes data, const std::string& mimeType) {
    return VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK,
                                                            "data:" + mimeType + ";base64," + vlm::base64Encode(data));
  });
}

void VLMFile::readAsArrayBuffer(const VLMInvokedUrlCommand& command) {
  readInBackground(command, 1, [](Bytes data, const std::string&) {
    return VLMPluginResult::resultWithStatusMessageAsArrayBuffer(VLMCommandStatus::OK, data);
  });
}

void VLMFile::readAsBinaryString(const VLMInvokedUrlCommand& command) {
  // One character per byte: bytes above 0x7F become U+0080..U+00FF, as a
  // binary string of the web platform holds them.
  readInBackground(command, 1, [](Bytes data, const std::string&) {
    std::string text;
    text.reserve(data.size());
    for (std::uint8_t byte : data) {
      if (byte < 0x80) {
        text.push_back(static_cast<char>(byte));
      } else {
        // Writes the two-byte UTF-8 form. For byte E9 the top two bits give C0 | 03 = C3 and the
        // low six bits give 80 | 29 = A9, which together encode U+00E9.
        text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
        text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
      }
    }
    return VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, text);
  });
}

void VLMFile::truncate(const VLMInvokedUrlCommand& command) {
  auto [url, fileSystem] = urlArgument(command, 0);
  if (!fileSystem) return send(ioError(NOT_FOUND_ERR), command);
  const auto length = static_cast<std::uint64_t>(vlm::platformIntegerValue(command.argumentAtIndex(1)));
  send(fileSystem->truncateFileAtURL(*url, length), command);
}

void VLMFile::write(const VLMInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  std::weak_ptr<VLMFile> weak = std::static_pointer_cast<VLMFile>(shared_from_this());
  delegate->runInBackground([weak, command] {
    // Held strongly until the end, since the argument lookup and the answer both use the plugin
    // from this background thread.
    auto self = weak.lock();
    if (!self) return;
    auto [url, fileSystem] = self->urlArgument(command, 0);
    if (!fileSystem) return self->send(ioError(NOT_FOUND_ERR), command);
    const Json data = command.argumentAtIndex(1);
    // The type is checked before the truncation, so a bad call leaves the file alone.
    Bytes bytes;
    // Text is written as the bytes it holds, binary data as it is. An empty value is accepted too
    // and adds nothing after the truncation.
    if (data.is_string()) {
      const auto& text = data.get_ref<const std::string&>();
      bytes.assign(text.begin(), text.end());
    } else if (data.is_binary()) {
      bytes = data.get_binary();
    } else {
      return self->send(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error, "Invalid parameter type"),
                        command);
    }
    const auto position = static_cast<std::uint64_t>(vlm::platformIntegerValue(command.argumentAtIndex(2)));
    // Writing at a position drops everything after it, then appends.
    fileSystem->truncateFileAtURL(*url, position);
    // With "abcdef" in the file, position 3 and data "XY", the truncation leaves "abc" and
    // appending makes "abcXY". The true asks for appending, which is what preserves the part
    // before the position.
    self->send(fileSystem->writeToFileAtURL(*url, bytes, true), command);
  });
}

void VLMFile::testFileExists(const VLMInvokedUrlCommand& command) {
  const Json path = command.argumentAtIndex(0);
  // Takes a plain disk path, not a URL, and only asks whether something is there, so a directory
  // counts as well. An argument that is not text answers 0 rather than an error.
  const bool exists = path.is_string() && files().statusOfPath(path.get<std::string>()).has_value();
  send(VLMPluginResult::resultWithStatusMessageAsInt(VLMCommandStatus::OK, exists ? 1 : 0), command);
}

void VLMFile::testDirectoryExists(const VLMInvokedUrlCommand& command) {
  const Json path = command.argumentAtIndex(0);
  const bool exists = path.is_string() && isDirectory(path.get<std::string>(), files());
  send(VLMPluginResult::resultWithStatusMessageAsInt(VLMCommandStatus::OK, exists ? 1 : 0), command);
}

void VLMFile::getFreeDiskSpace(const VLMInvokedUrlCommand& command) {
  auto freeSpace = checkFreeDiskSpace(rootDocsPath_);
  // Sent as text, which keeps each digit even above 2^53, where JavaScript numbers stop being
  // exact. An unknown amount is reported as "0".
  const std::string text = vlm::format("%llu", static_cast<unsigned long long>(freeSpace.value_or(0)));
  send(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, text), command);
}

void VLMFile::_getLocalFilesystemPath(const VLMInvokedUrlCommand& command) {
  const Json arg = command.argumentAtIndex(0);
  auto url = arg.is_string() ? fileSystemURLforArg(arg.get<std::string>()) : std::nullopt;
  auto path = url ? filesystemPathForURL(*url) : std::nullopt;
  // Covers an argument that is not text, one that gives no filesystem URL, and a filesystem that
  // has no path to offer for it.
  if (!path) {
    send(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error, "Cannot resolve URL to a file"),
         command);
    return;
  }
  send(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, *path), command);
}
