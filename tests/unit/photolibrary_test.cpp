// The photo library: a folder of pictures with stable identifiers, and the
// read-only "assets-library" filesystem the file plugin serves it through,
// including every refused operation and a library that refuses access.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Sandbox.h"
#include "platform/services/FolderPhotoLibrary.h"
#include "platform/services/PermissionStore.h"
#include "plugins/files/VLMAssetLibraryFilesystem.h"
#include "plugins/files/VLMFile.h"
#include "shell/VLMCommandQueue.h"
#include "tests/support/ShellFixture.h"

namespace fs = std::filesystem;
using vlm::services::FolderPhotoLibrary;
using vlm::services::PhotoAuthorizationStatus;
using vlm::services::PhotoItem;
using vlm::services::PhotoLibraryError;
using vlm::test::ShellFixture;
using vlm::test::TempDir;

namespace {

// A file that cannot be opened gives an empty string, so a missing copy shows up as a failed
// comparison with the expected content instead of an exception.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Builds the URL form that PhotoItem::url() is compared with. The extension goes in twice, once as
// the ending of the asset name and once as the "ext" value, and its case is kept, so callers must
// pass it as the library reports it: "PNG" for a.png, for example. The identifier comes from the
// relative path alone.
std::string urlOf(const std::string& relativePath, const std::string& ext) {
  return "assets-library://asset/asset." + ext + "?id=" + FolderPhotoLibrary::identifierForRelativePath(relativePath) +
         "&ext=" + ext;
}

// The parse result is dereferenced unchecked, so only pass URLs that parse. The error is dropped
// here, which makes a missing item and a refused library look alike; a test that must tell them
// apart calls itemForURL itself, as the one for a denied library does.
std::optional<PhotoItem> lookUp(FolderPhotoLibrary& library, const std::string& url) {
  std::optional<PhotoLibraryError> error;
  return library.itemForURL(*vlm::URL::parse(url), error);
}

// ---- the folder library ----------------------------------------------------

TEST(FolderPhotoLibrary, ItemsAreTheMediaFilesWithStableIdentifiers) {
  TempDir dir;
  dir.write("beach.jpg", "JPEGDATA");
  dir.write("trip/day 1/clip.MP4", "VIDEO");
  dir.write("notes.txt", "not a picture");
  dir.write(".hidden.png", "hidden");
  dir.write(".thumbnails/t.png", "cache");
  // The link inside the library points to an existing file with a picture extension. A dangling
  // link or another file type would be left out for a different reason and prove nothing about
  // staying inside the folder.
  TempDir outside;
  const std::string secret = outside.write("secret.png", "outside the folder");
  fs::create_symlink(secret, dir.path() + "/link.png");

  FolderPhotoLibrary library(dir.path());
  PhotoLibraryError error;
  const auto items = library.items(error);
  ASSERT_TRUE(items);
  std::vector<std::string> names;
  for (const auto& item : *items) names.push_back(item.fileName);
  // Directory listings come in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  // Two of the entries remain. The clip shows that subfolders are searched, that the file name is
  // the last path component only, and that an extension in capitals still counts as media.
  EXPECT_EQ(names, (std::vector<std::string>{"beach.jpg", "clip.MP4"}));

  // The identifier depends on the path inside the folder only: another
  // library object, as in a later run, finds the same item by the same URL.
  FolderPhotoLibrary later(dir.path());
  const auto clip = lookUp(later, urlOf("trip/day 1/clip.MP4", "MP4"));
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->fileName, "clip.MP4");
  EXPECT_EQ(clip->mimeType, "video/mp4");
  EXPECT_EQ(clip->size, 5u);
  EXPECT_EQ(clip->url(), urlOf("trip/day 1/clip.MP4", "MP4"));
  EXPECT_TRUE(clip->date);
  EXPECT_NE(FolderPhotoLibrary::identifierForRelativePath("a.png"),
            FolderPhotoLibrary::identifierForRelativePath("b.png"));
  EXPECT_EQ(FolderPhotoLibrary::identifierForRelativePath("a.png").size(), 36u);

  // Nothing outside the folder, hidden, or not a picture can be named.
  for (const std::string rel : {"link.png", "notes.txt", ".hidden.png", "../secret.png"})
    EXPECT_FALSE(lookUp(later, urlOf(rel, "PNG"))) << rel;
  // The first URL has no identifier at all. The second carries the valid identifier of beach.jpg
  // under another scheme, so a matching identifier alone must not be enough to find an item.
  EXPECT_FALSE(lookUp(later, "assets-library://asset/asset.PNG?ext=PNG"));
  EXPECT_FALSE(lookUp(later, "vlmfile://localhost/persistent/beach.jpg?id=" +
                                 FolderPhotoLibrary::identifierForRelativePath("beach.jpg")));
}

TEST(FolderPhotoLibrary, ReadsRangesAndFollowsMovedFiles) {
  TempDir dir;
  dir.write("a.png", "0123456789");
  FolderPhotoLibrary library(dir.path());
  auto item = lookUp(library, urlOf("a.png", "PNG"));
  ASSERT_TRUE(item);
  PhotoLibraryError error;
  // The length is a maximum and not a demand: 100 bytes asked of a ten-byte file give all ten, and
  // two bytes from offset 7 give "78". Starting at 20, past the end, is an empty success and not a
  // failure, which is why the result can be dereferenced.
  EXPECT_EQ(text(*library.readBytes(*item, 0, 100, error)), "0123456789");
  EXPECT_EQ(text(*library.readBytes(*item, 7, 2, error)), "78");
  EXPECT_EQ(text(*library.readBytes(*item, 20, 5, error)), "");
  // A file that went away cannot be read any more; its name is not reused for another file.
  fs::rename(dir.path() + "/a.png", dir.path() + "/b.png");
  // The item was looked up before the rename, so this shows that a read goes back to the file on
  // disk and does not answer from data kept in the item.
  EXPECT_FALSE(library.readBytes(*item, 0, 10, error));
  // The identifier follows the path, so the rename retires the old URL, and the same bytes are
  // found again only under the identifier made from "b.png".
  EXPECT_FALSE(lookUp(library, urlOf("a.png", "PNG")));
  EXPECT_TRUE(lookUp(library, urlOf("b.png", "PNG")));
}

TEST(FolderPhotoLibrary, SavesAtomicallyAndRefusesWhenDenied) {
  TempDir dir;
  FolderPhotoLibrary library(dir.path() + "/new");  // made on the first save
  PhotoLibraryError error;
  auto saved = library.save(Bytes{'P', 'N', 'G'}, "png", error);
  ASSERT_TRUE(saved) << error.localizedDescription;
  // The caller passes "png" and the item reports "PNG". The saved URL is then looked up like that
  // of a file which was there from the start.
  EXPECT_EQ(saved->extension, "PNG");
  auto found = lookUp(library, saved->url());
  ASSERT_TRUE(found);
  EXPECT_EQ(text(*library.readBytes(*found, 0, 10, error)), "PNG");
  EXPECT_FALSE(library.save(Bytes{'x'}, "txt", error));  // not a picture
  EXPECT_EQ(error.code, vlm::services::kPhotoLibraryWriteFailed);
  // No half-written leftovers.
  for (const auto& entry : fs::directory_iterator(dir.path() + "/new"))
    EXPECT_EQ(entry.path().filename().string()[0] != '.', true) << entry.path();

  // A status set by hand takes precedence over what the folder itself would allow. It stays in
  // force for the calls below until std::nullopt removes it.
  library.setAuthorizationStatus(PhotoAuthorizationStatus::Denied);
  // An optional error is what separates the two ways of finding nothing: it is filled for a
  // refusal, and the test asserts that before reading the code.
  std::optional<PhotoLibraryError> refusal;
  EXPECT_FALSE(library.itemForURL(*vlm::URL::parse(saved->url()), refusal));
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code, vlm::services::kPhotoLibraryAccessDenied);
  EXPECT_FALSE(library.items(error));
  // The item was obtained while access was still allowed. Holding one gives no lasting right to
  // its bytes, because each read checks the status again.
  EXPECT_FALSE(library.readBytes(*found, 0, 1, error));
  EXPECT_FALSE(library.save(Bytes{'P'}, "png", error));
  // The same error object held the write failure earlier, so this also shows that a refused call
  // replaces the old code.
  EXPECT_EQ(error.code, vlm::services::kPhotoLibraryAccessDenied);
  // Without the override the status is worked out from the folder again, which is readable, hence
  // Authorized.
  library.setAuthorizationStatus(std::nullopt);
  EXPECT_EQ(library.authorizationStatus(), PhotoAuthorizationStatus::Authorized);
}

TEST(FolderPhotoLibrary, AnUnreadableFolderIsARefusal) {
  // Permission bits do not stop root from reading, so the locked folder below would look open and
  // the expectation would fail for no fault of the library.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir dir;
  fs::create_directory(dir.path() + "/locked");
  ::chmod((dir.path() + "/locked").c_str(), 0);
  FolderPhotoLibrary library(dir.path() + "/locked");
  // This is an EXPECT on purpose of the step after it: a failure here does not leave the function,
  // so the folder still gets its normal mode back before the temporary directory goes out of
  // scope.
  EXPECT_EQ(library.authorizationStatus(), PhotoAuthorizationStatus::Denied);
  ::chmod((dir.path() + "/locked").c_str(), 0755);
  // A folder that does not exist is an empty library, not a refusal.
  EXPECT_EQ(FolderPhotoLibrary(dir.path() + "/none").authorizationStatus(), PhotoAuthorizationStatus::Authorized);
}

TEST(SimDevicePhotos, TheScenarioPicksTheFolderAndTheRefusal) {
  vlm::sim::SimDeviceServices services;
  auto& library = services.simPhotoLibrary();
  // The device starts with the shipped fixtures.
  EXPECT_TRUE(lookUp(library, urlOf("sunrise.png", "PNG")));
  TempDir dir;
  dir.write("mine.gif", "GIF89a");
  services.applyScenario({{"photos", dir.path()}, {"photosAuthorization", "denied"}});
  EXPECT_EQ(library.authorizationStatus(), PhotoAuthorizationStatus::Denied);
  // This scenario names only the authorization. The folder chosen by the previous one stays in
  // use, so mine.gif is found while the fixture sunrise.png is not.
  services.applyScenario({{"photosAuthorization", "authorized"}});
  EXPECT_TRUE(lookUp(library, urlOf("mine.gif", "GIF")));
  EXPECT_FALSE(lookUp(library, urlOf("sunrise.png", "PNG")));
}

TEST(SimDevicePhotos, TheLibraryFollowsTheUsersAnswerInThePermissionStore) {
  vlm::sim::SimDeviceServices services;
  auto& library = services.simPhotoLibrary();
  // Each row pairs the user's answer with the status the library reports and with whether a
  // fixture can be looked up. An undecided user does not block reading here; only Denied does.
  const struct {
    vlm::services::AuthorizationStatus answer;
    PhotoAuthorizationStatus library;
    bool readable;
  } cases[] = {{vlm::services::AuthorizationStatus::NotDetermined, PhotoAuthorizationStatus::NotDetermined, true},
               {vlm::services::AuthorizationStatus::Denied, PhotoAuthorizationStatus::Denied, false},
               {vlm::services::AuthorizationStatus::Authorized, PhotoAuthorizationStatus::Authorized, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(vlm::services::authorizationStatusName(c.answer));
    services.permissions().setStatus("photos", c.answer);
    EXPECT_EQ(library.authorizationStatus(), c.library);
    EXPECT_EQ(lookUp(library, urlOf("sunrise.png", "PNG")).has_value(), c.readable);
  }
  // The device's own refusal holds whatever the user answered.
  services.applyScenario({{"photosAuthorization", "denied"}});
  // The last row of the loop left the stored answer at Authorized, so this Denied can only come
  // from the scenario.
  EXPECT_EQ(library.authorizationStatus(), PhotoAuthorizationStatus::Denied);
  services.permissions().setStatus("photos", vlm::services::AuthorizationStatus::NotDetermined);
}

// ---- the "assets-library" filesystem through the file plugin -------------------

struct Answer {
  // No reply has been read while this is -1. run() hands back such an Answer after a timeout, so
  // the comparison that follows fails too.
  int status = -1;
  Json message;
  // Puts status and message into one comparable string. A string message keeps its JSON quotes, as
  // in 1:"ABCDEF", and a null message leaves nothing after the colon, as in the "9:" expected from
  // setMetadata.
  std::string text() const { return std::to_string(status) + ":" + (message.is_null() ? "" : message.dump()); }
};

class AssetsTest : public ShellFixture {
 protected:
  // The order matters: the photos and the scenario come first, the bundle that maps the "File"
  // feature to VLMFile must exist before the controller loads, and only a loaded controller can
  // hand out the plugin instance.
  void SetUp() override {
    photos.write("sunset.jpg", "0123456789ABCDEF");
    photos.write("pets/cat.png", "meow");
    platform.deviceServices->applyScenario({{"photos", photos.path()}, {"photosAuthorization", "authorized"}});
    makeBundle(configWith(R"(<feature name="File"><param name="ios-package" value="VLMFile"/></feature>)"));
    loadController();
    plugin = std::dynamic_pointer_cast<VLMFile>(controller->getCommandInstance("File"));
    ASSERT_NE(plugin, nullptr);
    sunset = urlOf("sunset.jpg", "JPG");
  }

  // Sends one command under a fresh callback id and runs the main loop until its reply shows up,
  // since an action may answer later than execute() returns. When no reply comes, the test is
  // marked as failed but continues with a default Answer.
  Answer run(const std::string& action, Json arguments) {
    const std::string id = "File" + std::to_string(++serial);
    controller->commandQueue()->execute(VLMInvokedUrlCommand(std::move(arguments), id, "File", action));
    std::optional<Answer> answer;
    vlm::spinUntil([&] { return (answer = find(id)).has_value(); });
    EXPECT_TRUE(answer) << action << " never answered";
    return answer.value_or(Answer{});
  }

  // Takes apart a script such as nativeCallback('File3',1,"a,b",0, 0). The status ends at the
  // first comma after the head, while the end of the message is searched from the back, because
  // the message may hold commas of its own. The closing quote and comma in the head keep File1
  // from matching File10. Only the first reply to an id is returned.
  std::optional<Answer> find(const std::string& id) const {
    const std::string head = "nativeCallback('" + id + "',";
    for (const auto& script : webView()->evaluatedScripts) {
      const auto at = script.find(head);
      if (at == std::string::npos) continue;
      const auto statusEnd = script.find(',', at + head.size());
      const auto tail = script.rfind(", 0)");
      const auto keep = script.rfind(',', tail - 1);
      Answer answer;
      answer.status = std::stoi(script.substr(at + head.size(), statusEnd - at - head.size()));
      answer.message = Json::parse(script.substr(statusEnd + 1, keep - statusEnd - 1));
      return answer;
    }
    return std::nullopt;
  }

  std::shared_ptr<VLMFileSystem> assets() const { return plugin->fileSystemByName("assets-library"); }

  TempDir photos;
  std::shared_ptr<VLMFile> plugin;
  std::string sunset;
  int serial = 0;
};

TEST_F(AssetsTest, RegisteredThirdAndResolvedWithoutLookingTheItemUp) {
  // The type argument counts from zero, so 2 selects the filesystem registered third.
  EXPECT_EQ(run("requestFileSystem", {2, 0}).message["name"], "assets-library");
  // No photo has the identifier X. The reply is built from the URL alone, and the full path and
  // name keep the query, since without the id nobody could find the item again.
  const Answer entry = run("resolveLocalFileSystemURI", {"vlmfile://localhost/assets-library/asset/asset.JPG?id=X&ext=JPG"});
  ASSERT_EQ(entry.status, 1);
  EXPECT_EQ(entry.message,
            Json({{"isFile", true},
                  {"isDirectory", false},
                  {"fullPath", "/asset/asset.JPG?id=X&ext=JPG"},
                  {"name", "asset.JPG?id=X&ext=JPG"},
                  {"filesystemName", "assets-library"},
                  {"nativeURL", "assets-library://asset/asset.JPG?id=X&ext=JPG"}}));
  // An item that does not exist resolves, and fails when read.
  EXPECT_EQ(run("readAsArrayBuffer", {"assets-library://asset/asset.JPG?id=X&ext=JPG", 0, -1}).text(), "6:1");
  EXPECT_EQ(run("_getLocalFilesystemPath", {sunset}).text(), "1:\"/asset.JPG\"");
}

TEST_F(AssetsTest, ReadsRangesTypesAndMetadata) {
  // The end offset is exclusive and -1 means up to the end: from 10 the sixteen characters leave
  // "ABCDEF", 2 to 5 gives "234", and 0 to 4 gives "0123", which is MDEyMw== in base64.
  EXPECT_EQ(run("readAsText", {sunset, "UTF-8", 10, -1}).text(), "1:\"ABCDEF\"");
  EXPECT_EQ(run("readAsText", {sunset, "UTF-8", 2, 5}).text(), "1:\"234\"");
  EXPECT_EQ(run("readAsDataURL", {sunset, 0, 4}).text(), "1:\"data:image/jpeg;base64,MDEyMw==\"");
  // The same item by its "vlmfile" form.
  const std::string local = "vlmfile://localhost/assets-library" + sunset.substr(std::string("assets-library:/").size());
  EXPECT_EQ(run("readAsText", {local, "UTF-8", 0, -1}).text(), "1:\"0123456789ABCDEF\"");

  const Answer metadata = run("getFileMetadata", {sunset});
  ASSERT_EQ(metadata.status, 1);
  EXPECT_EQ(metadata.message["size"], 16);
  EXPECT_EQ(metadata.message["name"], "sunset.jpg");
  EXPECT_EQ(metadata.message["type"], "image/jpeg");
  // The prefix cut off here has one slash less than the URL, so a slash remains in front and the
  // host turns into the first path component: /asset/asset.JPG followed by the query. The name
  // above is the real file name instead.
  EXPECT_EQ(metadata.message["fullPath"], sunset.substr(std::string("assets-library:/").size()));
  EXPECT_TRUE(metadata.message["lastModifiedDate"].is_number_float());
  EXPECT_EQ(run("getFileMetadata", {urlOf("gone.jpg", "JPG")}).text(), "6:1");
}

TEST_F(AssetsTest, EveryModificationIsRefused) {
  // The expected text is part of each row because the refusals differ in status as well as in
  // content. In the copyTo row the photo is the destination and the persistent root is the source,
  // which covers writing into the library.
  const struct {
    const char* action;
    Json arguments;
    std::string answer;
  } cases[] = {
      {"getFile", {sunset, "x.txt", {{"create", true}}}, "5:\"getFile not supported for assets-library URLs.\""},
      {"getDirectory", {sunset, "d", {{"create", true}}}, "5:\"getFile not supported for assets-library URLs.\""},
      {"getParent", {sunset}, "6:4"},
      {"setMetadata", {sunset, {{"com.apple.MobileBackup", 1}}}, "9:"},
      {"remove", {sunset}, "6:9"},
      {"removeRecursively", {sunset}, "5:\"removeRecursively not supported for assets-library URLs.\""},
      {"readEntries", {sunset}, "5:\"readEntries not supported for assets-library URLs.\""},
      {"truncate", {sunset, 0}, "6:6"},
      {"write", {sunset, "new text", 0}, "6:6"},
      {"copyTo", {"vlmfile://localhost/persistent/", sunset, "x.jpg"}, "6:9"},
  };
  sandboxDir.write("Documents/keep.txt", "k");
  for (const auto& c : cases) EXPECT_EQ(run(c.action, c.arguments).text(), c.answer) << c.action;
  // Checked once after all rows: had one of the ten actions changed the photo, its bytes would
  // differ here, even if the reply had been the expected refusal.
  EXPECT_EQ(slurp(photos.path() + "/sunset.jpg"), "0123456789ABCDEF");
}

TEST_F(AssetsTest, MovingAPhotoOutCopiesItAndLeavesTheLibraryAlone) {
  const Answer moved = run("moveTo", {sunset, "vlmfile://localhost/persistent/", "mine.jpg"});
  ASSERT_EQ(moved.status, 1) << moved.text();
  EXPECT_EQ(moved.message["fullPath"], "/mine.jpg");
  EXPECT_EQ(slurp(vlm::Sandbox::documents() + "/mine.jpg"), "0123456789ABCDEF");
  // A photo cannot be removed through this filesystem, so a move ends as a copy: the reply is a
  // success, the new file is complete and the original keeps its bytes.
  EXPECT_EQ(slurp(photos.path() + "/sunset.jpg"), "0123456789ABCDEF");
  // A copy with two arguments takes the source's last component as its name.
  EXPECT_EQ(run("copyTo", {urlOf("pets/cat.png", "PNG"), "vlmfile://localhost/persistent/", "cat.png"})
                .message["fullPath"],
            "/cat.png");
  EXPECT_EQ(run("copyTo", {urlOf("gone.png", "PNG"), "vlmfile://localhost/persistent/", "x.png"}).text(), "6:1");
}

TEST_F(AssetsTest, ARefusingLibraryAnswersSecurityErrors) {
  // Only the authorization changes, so the sunset URL made in SetUp still names an existing photo
  // and the replies below come from the refusal, not from a missing item.
  platform.deviceServices->applyScenario({{"photosAuthorization", "denied"}});
  const std::string description = vlm::services::photoLibraryAccessDeniedError().localizedDescription;
  EXPECT_EQ(run("readAsArrayBuffer", {sunset, 0, -1}).text(), "6:2");
  // Reading returns just a code to the page and puts the description into the log, whereas
  // getFileMetadata sends the description itself as the message.
  EXPECT_TRUE(log.contains("Error: " + description));
  EXPECT_EQ(run("getFileMetadata", {sunset}).text(), "6:" + Json(description).dump());
  EXPECT_EQ(run("copyTo", {sunset, "vlmfile://localhost/persistent/", "x.jpg"}).text(), "6:2");
  // A refused copy must not leave an empty or partial target behind.
  EXPECT_FALSE(fs::exists(vlm::Sandbox::documents() + "/x.jpg"));
  // Resolving still answers: the library is not asked.
  EXPECT_EQ(run("resolveLocalFileSystemURI", {sunset}).status, 1);
}

TEST_F(AssetsTest, ReadCallbacksComeOnTheMainThread) {
  auto url = VLMFilesystemURL::fileSystemURLWithString(sunset);
  std::optional<bool> onMain;
  // The read is started from a second thread to show that the callback changes threads. After
  // join() the callback may still be waiting in the main loop, so spinUntil has to run that loop;
  // onMain and url are locals of the test and outlive the thread.
  std::thread([&] {
    assets()->readFileAtURL(url, 0, -1, [&](std::optional<Bytes>, const std::string&, int) {
      onMain = vlm::isMainThread();
    });
  }).join();
  ASSERT_TRUE(vlm::spinUntil([&] { return onMain.has_value(); }));
  EXPECT_TRUE(*onMain);
}

}  // namespace
