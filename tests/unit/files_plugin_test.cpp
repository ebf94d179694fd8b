// The file plugin driven through the bridge: filesystem order and roots from
// the preferences, every action's answer as the page sees it, escape
// attempts, and the web view's "vlmfile" scheme.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/runtime/Base64.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Sandbox.h"
#include "plugins/files/VLMFile.h"
#include "plugins/files/VLMFilesystemURLProtocol.h"
#include "plugins/files/VLMLocalFilesystem.h"
#include "shell/VLMCommandQueue.h"
#include "tests/support/ShellFixture.h"

namespace fs = std::filesystem;
using vlm::test::ShellFixture;
using vlm::test::TempDir;

namespace {

// Exercises the file plugin from the page's side. start() builds a bundle that enables it and must
// come before run(), which sends one action through the command queue, waits for the callback
// script and has find() turn it into an Answer. Tests compare that answer, mostly as
// "status:message" text, and then look at the disk through slurp() and std::filesystem to see what
// really happened. The scheme tests at the end go another way and hand tasks straight to the
// handler registered with the web view.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Resolves links, so expected paths agree with the resolved ones the plugin reports even if the
// temporary folder is reached through a link. fs::canonical throws for a path that does not exist,
// so the target must be there already.
std::string real(const std::string& path) { return fs::canonical(path).string(); }

struct Answer {
  int status = -1;
  Json message;
  // A null message prints as nothing, which keeps "1:" (no payload) apart from 1:"" (an empty
  // string).
  std::string text() const { return std::to_string(status) + ":" + (message.is_null() ? "" : message.dump()); }
};

class FilePluginTest : public ShellFixture {
 protected:
  void start(const std::string& preferences = "") {
    makeBundle(configWith(R"(<feature name="File"><param name="ios-package" value="VLMFile"/></feature>)" + preferences));
    loadController();
    plugin = std::dynamic_pointer_cast<VLMFile>(controller->getCommandInstance("File"));
    ASSERT_NE(plugin, nullptr);
    docs = real(vlm::Sandbox::documents());
  }

  // The callback the page gets for one command, parsed from the evaluated script.
  Answer run(const std::string& action, Json arguments) {
    const std::string id = "File" + std::to_string(++serial);
    controller->commandQueue()->execute(VLMInvokedUrlCommand(std::move(arguments), id, "File", action));
    std::optional<Answer> answer;
    // The predicate stores what it finds, so the answer is still at hand once the wait ends.
    vlm::spinUntil([&] { return (answer = find(id)).has_value(); });
    EXPECT_TRUE(answer) << action << " never answered";
    // The failed expectation above does not stop the test; the default Answer carries status -1,
    // which no test expects, so later checks fail too instead of reading an empty optional.
    return answer.value_or(Answer{});
  }

  std::optional<Answer> find(const std::string& id) const {
    const std::string head = "nativeCallback('" + id + "',";
    for (const auto& script : webView()->evaluatedScripts) {
      const auto at = script.find(head);
      if (at == std::string::npos) continue;
      const auto statusEnd = script.find(',', at + head.size());
      const auto tail = script.rfind(", 0)");
      // Searched from the back because the message may contain commas itself. For
      // nativeCallback('File3',6,12,K, 0) this finds the comma before K, which leaves 6 as the
      // status and 12 as the message.
      const auto keep = script.rfind(',', tail - 1);
      Answer answer;
      answer.status = std::stoi(script.substr(at + head.size(), statusEnd - at - head.size()));
      answer.message = Json::parse(script.substr(statusEnd + 1, keep - statusEnd - 1));
      return answer;
    }
    return std::nullopt;
  }

  std::vector<std::string> fileSystemNames() const {
    std::vector<std::string> names;
    for (const auto& fileSystem : plugin->fileSystems()) names.push_back(fileSystem->name());
    return names;
  }

  std::shared_ptr<VLMFile> plugin;
  std::string docs;
  int serial = 0;
};

TEST_F(FilePluginTest, DefaultFilesystemsInOrder) {
  start();
  const std::vector<std::string> expected = {"temporary", "persistent",       "assets-library", "library",
                                             "library-nosync", "documents", "documents-nosync", "cache",
                                             "bundle",    "root"};
  // The position in the list is the type number the page passes, so 1 asks for persistent and 9
  // for root. Reordering the filesystems would change what existing numbers mean.
  for (std::size_t type = 0; type < expected.size(); ++type) {
    const Answer answer = run("requestFileSystem", {type, 0});
    ASSERT_EQ(answer.status, 1);
    EXPECT_EQ(answer.message["name"], expected[type]);
    EXPECT_EQ(answer.message["root"]["fullPath"], "/");
    EXPECT_EQ(answer.message["root"]["isDirectory"], true);
  }
  // Ten filesystems make 9 the last valid type; 10 is one past the end and -1 lies before the
  // start. Both get the same answer and one log line each.
  EXPECT_EQ(run("requestFileSystem", {10, 0}).text(), "9:1");
  EXPECT_EQ(run("requestFileSystem", {-1, 0}).text(), "9:1");
  EXPECT_EQ(log.count("No filesystem of type requested"), 2u);

  const auto roots = run("requestAllFileSystems", Json::array()).message;
  ASSERT_EQ(roots.size(), expected.size());
  // By default persistent has the Documents folder itself as its root, which is why it can tie
  // with the documents filesystem.
  EXPECT_EQ(roots[1]["nativeURL"], vlm::URL::fileURLWithPath(docs + "/").absoluteString());
  EXPECT_EQ(roots[9]["nativeURL"], "file:///");
  EXPECT_EQ(plugin->fileSystemByName("documents-nosync")->name(), "documents-nosync");
  // The NoCloud folders behind the two nosync filesystems exist after start-up without a test
  // making them.
  EXPECT_TRUE(fs::is_directory(docs + "/NoCloud"));
  EXPECT_TRUE(fs::is_directory(real(vlm::Sandbox::library()) + "/NoCloud"));
}

TEST_F(FilePluginTest, OddExtraFilesystemPreferences) {
  start(R"(<preference name="iosExtraFilesystems" value="CACHE,cache,nosuch, cache,root" />
           <preference name="iosPersistentFileLocation" value="Library" />)");
  // The first three come whatever the preference says; the extras follow in its order. CACHE
  // matches without regard to case, the second cache is dropped as a duplicate, and " cache" is
  // unknown because blanks are not trimmed.
  EXPECT_EQ(fileSystemNames(), (std::vector<std::string>{"temporary", "persistent", "assets-library", "cache", "root"}));
  EXPECT_TRUE(log.contains("Unrecognized extra filesystem identifier: nosuch"));
  EXPECT_TRUE(log.contains("Unrecognized extra filesystem identifier:  cache"));
  // The dropped duplicate is not logged. The search text has one blank before cache, so the line
  // for " cache", which has two, does not match it.
  EXPECT_EQ(log.count("Unrecognized extra filesystem identifier: cache"), 0u);
  auto persistent = std::dynamic_pointer_cast<VLMLocalFilesystem>(plugin->fileSystemByName("persistent"));
  // With the Library location the root is a files folder inside Library, not Library itself, and
  // it is created at start-up.
  EXPECT_EQ(persistent->fsRoot(), real(vlm::Sandbox::library()) + "/files");
  EXPECT_TRUE(fs::is_directory(persistent->fsRoot()));
}

TEST_F(FilePluginTest, AnUnknownPersistentLocationDisablesPersistentOnly) {
  start(R"(<preference name="iosPersistentFileLocation" value="elsewhere" /><preference name="iosExtraFilesystems" value="cache" />)");
  // The unknown location costs only the persistent entry; the temporary, assets-library and
  // configured cache filesystems still load.
  EXPECT_EQ(fileSystemNames(), (std::vector<std::string>{"temporary", "assets-library", "cache"}));
  EXPECT_TRUE(log.contains(
      "File plugin configuration error: Please set iosPersistentFileLocation in config.xml to one of \"library\" (for "
      "new applications) or \"compatibility\" (for compatibility with previous versions)"));
}

TEST_F(FilePluginTest, FreeSpaceRefusesLargeRequests) {
  start();
  // A fixed reader makes the limit exact: 1001 is refused, while 1000, just equal to the free
  // space, is granted.
  plugin->freeSpaceReader = [](const std::string&) { return std::optional<std::uint64_t>(1000); };
  EXPECT_EQ(run("requestFileSystem", {1, 1001}).text(), "6:10");
  EXPECT_EQ(run("requestFileSystem", {1, -1}).text(), "6:10");  // compared as unsigned
  EXPECT_EQ(run("requestFileSystem", {1, 1000}).status, 1);
  // The number of bytes comes back as a string, not as a JSON number.
  EXPECT_EQ(run("getFreeDiskSpace", Json::array()).text(), "1:\"1000\"");
  // When the free space cannot be read, size requests are not held back, even for 1e15 bytes, yet
  // getFreeDiskSpace reports "0".
  plugin->freeSpaceReader = [](const std::string&) { return std::optional<std::uint64_t>(); };
  EXPECT_EQ(run("requestFileSystem", {1, 1e15}).status, 1);
  EXPECT_EQ(run("getFreeDiskSpace", Json::array()).text(), "1:\"0\"");
  plugin->freeSpaceReader = nullptr;
  EXPECT_NE(run("getFreeDiskSpace", Json::array()).message, "0");  // statvfs of the real volume
}

TEST_F(FilePluginTest, PersistentWinsTheTieWithDocuments) {
  start();
  sandboxDir.write("Documents/a.txt", "a");
  // The persistent and documents filesystems share this folder as their root, so both could claim
  // the file; the answer must name persistent.
  const Answer answer = run("resolveLocalFileSystemURI", {"file://" + docs + "/a.txt"});
  ASSERT_EQ(answer.status, 1);
  EXPECT_EQ(answer.message["filesystemName"], "persistent");
  EXPECT_EQ(answer.message["fullPath"], "/a.txt");
  // The deeper root wins whatever the order.
  sandboxDir.write("Documents/NoCloud/b.txt", "b");
  // Persistent could claim this file as /NoCloud/b.txt, but documents-nosync has the longer
  // matching root and takes it.
  EXPECT_EQ(run("resolveLocalFileSystemURI", {"file://" + docs + "/NoCloud/b.txt"}).message["filesystemName"],
            "documents-nosync");
  // A file missing from a known filesystem answers 6:1, whereas an unknown filesystem name or a
  // broken escape, here the percent sign at the end, answers 9:5.
  EXPECT_EQ(run("resolveLocalFileSystemURI", {"vlmfile://localhost/persistent/missing"}).text(), "6:1");
  EXPECT_EQ(run("resolveLocalFileSystemURI", {"vlmfile://localhost/nosuch/a.txt"}).text(), "9:5");
  EXPECT_EQ(run("resolveLocalFileSystemURI", {"vlmfile://localhost/persistent/a%20b%"}).text(), "9:5");

  // The native entry point takes a plain path and settles the tie in the same way; a relative path
  // yields no entry.
  auto entry = plugin->getDirectoryEntry(docs + "/a.txt", false);
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["filesystemName"], "persistent");
  EXPECT_FALSE(plugin->getDirectoryEntry("relative/path", false));
}

TEST_F(FilePluginTest, EntriesFilesAndDirectories) {
  start();
  const std::string root = "vlmfile://localhost/persistent/";
  Answer dir = run("getDirectory", {root, "docs", {{"create", true}}});
  ASSERT_EQ(dir.status, 1);
  // Directory paths end in a slash, in fullPath as well as in nativeURL.
  EXPECT_EQ(dir.message["fullPath"], "/docs/");
  EXPECT_EQ(dir.message["nativeURL"], vlm::URL::fileURLWithPath(docs + "/docs/").absoluteString());
  EXPECT_EQ(run("getFile", {root + "docs", "a.txt", {{"create", true}}}).message["fullPath"], "/docs/a.txt");
  // A colon in the name is refused even where creating the file would otherwise be allowed.
  EXPECT_EQ(run("getFile", {root + "docs", "b:c", {{"create", true}}}).text(), "6:5");
  EXPECT_EQ(run("getDirectory", {root}).status, 6);  // no path: an error, not a failure
  // The unknown filesystem gives 6:1 here, unlike the 9:5 that resolveLocalFileSystemURI gives for
  // it.
  EXPECT_EQ(run("getFile", {"vlmfile://localhost/nosuch/", "a", Json::object()}).text(), "6:1");
  EXPECT_EQ(run("getParent", {root + "docs/a.txt"}).message["fullPath"], "/docs/");
  EXPECT_EQ(run("readEntries", {root + "docs"}).message.size(), 1u);
  EXPECT_EQ(run("getFileMetadata", {root + "docs/a.txt"}).message["size"], 0);
  // The root of a filesystem cannot be removed, by either action and with or without the slash at
  // the end.
  EXPECT_EQ(run("remove", {root}).text(), "6:6");
  EXPECT_EQ(run("removeRecursively", {"vlmfile://localhost/persistent"}).text(), "6:6");
  // The plain remove refuses a directory that still holds a.txt; the recursive one below takes it
  // and answers without a payload.
  EXPECT_EQ(run("remove", {root + "docs"}).text(), "6:9");
  EXPECT_EQ(run("removeRecursively", {root + "docs"}).text(), "1:");
  EXPECT_FALSE(fs::exists(docs + "/docs"));
  // The escaped slashes are decoded before the dots are resolved, giving x/../../y. The first ..
  // returns to the root, the second stays there, and y lands directly under it.
  EXPECT_EQ(run("_getLocalFilesystemPath", {root + "x%2F..%2F..%2Fy"}).text(), "1:\"" + docs + "/y\"");
  EXPECT_EQ(run("_getLocalFilesystemPath", {"vlmfile://localhost/nosuch/x"}).text(),
            "9:\"Cannot resolve URL to a file\"");
  EXPECT_EQ(run("testFileExists", {docs}).text(), "1:1");
  EXPECT_EQ(run("testFileExists", {"file://" + docs}).text(), "1:0");
  EXPECT_EQ(run("testDirectoryExists", {docs}).text(), "1:1");
  EXPECT_EQ(run("testDirectoryExists", {docs + "/nope"}).text(), "1:0");
}

TEST_F(FilePluginTest, WritesAndReads) {
  start();
  const std::string file = "vlmfile://localhost/persistent/w.txt";
  sandboxDir.write("Documents/w.txt", "0123456789");
  // Writing cuts the file off after the new data: at position 0 the ten bytes become "abc", and at
  // position 4 below "0123" stays, "XY" follows and the rest is gone.
  EXPECT_EQ(run("write", {file, "abc", 0}).text(), "1:3");
  EXPECT_EQ(slurp(docs + "/w.txt"), "abc");
  sandboxDir.write("Documents/w.txt", "0123456789");
  EXPECT_EQ(run("write", {file, Json::binary({'X', 'Y'}), 4}).text(), "1:2");
  EXPECT_EQ(slurp(docs + "/w.txt"), "0123XY");
  // A number is neither text nor binary data, and it is turned down before the file is touched, as
  // the unchanged content shows.
  EXPECT_EQ(run("write", {file, 17, 0}).text(), "9:\"Invalid parameter type\"");
  EXPECT_EQ(slurp(docs + "/w.txt"), "0123XY");
  // Empty data answers a floating-point zero and does not create the file.
  EXPECT_EQ(run("write", {"vlmfile://localhost/persistent/new.txt", "", 0}).text(), "1:0.0");
  EXPECT_FALSE(fs::exists(docs + "/new.txt"));
  EXPECT_EQ(run("truncate", {file, 2}).text(), "1:2");

  // The accented letter takes two bytes, so the file has six. Start and end count bytes, with the
  // end left out: 1 to 3 is exactly that letter, 1 to 2 cuts it in half, and an end of -1 reads to
  // the end of the file.
  sandboxDir.write("Documents/r.txt", "h\xC3\xA9llo");
  const std::string r = "vlmfile://localhost/persistent/r.txt";
  EXPECT_EQ(run("readAsText", {r, "utf-8", 0, -1}).text(), "1:\"h\xC3\xA9llo\"");
  EXPECT_EQ(run("readAsText", {r, "UTF-8", 1, 3}).text(), "1:\"\xC3\xA9\"");
  EXPECT_EQ(run("readAsText", {r, "UTF-8", 1, 2}).text(), "6:5");  // half a character
  EXPECT_EQ(run("readAsText", {r, "latin1", 0, -1}).text(), "6:5");
  EXPECT_TRUE(log.contains("Only UTF-8 encodings are currently supported by readAsText"));
  EXPECT_EQ(run("readAsText", {r}).text(), "6:5");
  EXPECT_EQ(run("readAsDataURL", {r, 0, 1}).text(), "1:\"data:text/plain;base64,aA==\"");
  // Each byte becomes the character with the same number: C3 and A9 turn into U+00C3 and U+00A9,
  // which take two bytes each once written as UTF-8.
  EXPECT_EQ(run("readAsBinaryString", {r, 1, 3}).text(), "1:\"\xC3\x83\xC2\xA9\"");
  // Raw bytes need not form whole characters, so the cut that fails for text is fine here.
  const Answer buffer = run("readAsArrayBuffer", {r, 0, 2});
  EXPECT_EQ(buffer.message, VLMArrayBufferMessage(Bytes{'h', 0xC3}));
  EXPECT_EQ(run("readAsArrayBuffer", {"vlmfile://localhost/persistent/none", 0, -1}).text(), "6:1");
}

TEST_F(FilePluginTest, CopiesAndMovesInTheBackground) {
  start();
  sandboxDir.write("Documents/src.txt", "S");
  fs::create_directories(docs + "/dest");
  const Answer copied = run("copyTo", {"vlmfile://localhost/persistent/src.txt", "vlmfile://localhost/persistent/dest"});
  ASSERT_EQ(copied.status, 1);
  EXPECT_EQ(copied.message["fullPath"], "/dest/src.txt");  // two arguments: the source's name
  // The earlier copy already has this name, and copying does not overwrite it.
  EXPECT_EQ(run("copyTo", {"vlmfile://localhost/persistent/src.txt", "vlmfile://localhost/persistent/dest", "src.txt"})
                .text(),
            "6:12");
  // The refused move must leave src.txt in place, because the next step moves it under a valid
  // name into another filesystem.
  EXPECT_EQ(run("moveTo", {"vlmfile://localhost/persistent/src.txt", "vlmfile://localhost/temporary/", "m:v"}).text(),
            "6:5");
  const Answer moved = run("moveTo", {"vlmfile://localhost/persistent/src.txt", "vlmfile://localhost/temporary/", "m"});
  EXPECT_EQ(moved.message["filesystemName"], "temporary");
  EXPECT_EQ(slurp(real(vlm::Sandbox::temporary()) + "/m"), "S");
  EXPECT_EQ(run("moveTo", {"vlmfile://localhost/persistent/src.txt"}).text(), "6:1");
}

TEST_F(FilePluginTest, RequestAllPaths) {
  start();
  const Json paths = run("requestAllPaths", Json::array()).message;
  const std::string library = real(vlm::Sandbox::library());
  // Both data directories lie under Library: the plain one in NoCloud, the synced one in Cloud.
  EXPECT_EQ(paths["dataDirectory"], vlm::URL::fileURLWithPath(library + "/NoCloud/").absoluteString());
  EXPECT_EQ(paths["syncedDataDirectory"], vlm::URL::fileURLWithPath(library + "/Cloud/").absoluteString());
  EXPECT_EQ(paths["documentsDirectory"], vlm::URL::fileURLWithPath(docs + "/").absoluteString());
  EXPECT_EQ(paths["applicationDirectory"], vlm::URL::fileURLWithPath(real(bundleDir.path()) + "/").absoluteString());
  for (const char* key : {"applicationStorageDirectory", "cacheDirectory", "tempDirectory"})
    EXPECT_EQ(paths[key].get<std::string>().back(), '/') << key;
}

// Every way out of a filesystem: nothing outside its root is read or touched.
TEST_F(FilePluginTest, EscapeAttempts) {
  // The root filesystem is left out on purpose, since it covers the whole disk and would rightly
  // reach the outside folder.
  start(R"(<preference name="iosExtraFilesystems" value="library" />)");
  TempDir outside;
  const std::string secret = outside.write("secret.txt", "secret");
  const std::string out = real(outside.path());
  const std::string p = "vlmfile://localhost/persistent/";
  // A sibling whose name starts with the root's.
  sandboxDir.write("Documents2/x.txt", "sibling");
  sandboxDir.write("Documents/inside.txt", "in");
  // Run before each case, since a case may have removed or replaced a link. Removing link-out
  // takes away the link itself, not the folder it points to.
  auto links = [&] {
    fs::remove_all(docs + "/link-out");
    fs::remove(docs + "/file-link");
    fs::remove(docs + "/dangling");
    fs::create_directory_symlink(out, docs + "/link-out");
    fs::create_symlink(secret, docs + "/file-link");
    fs::create_symlink(out + "/made.txt", docs + "/dangling");
  };
  struct Case {
    const char* action;
    Json args;
    const char* answer = nullptr;  // when it is not simply a refusal
  };
  // The paths try to leave by .. steps, plain or escaped, by links to a folder, to a file and to a
  // target that does not exist yet, by file URLs outside every root, and by names holding a NUL,
  // where the explicit length 10 keeps what follows it. Documents2 checks that a root matches
  // whole path components and not just leading characters.
  const Case cases[] = {
      {"readAsText", {p + "../../" + out + "/secret.txt", "UTF-8", 0, -1}},
      {"readAsText", {p + "%2e%2e/%2e%2e" + out + "/secret.txt", "UTF-8", 0, -1}},
      {"readAsText", {p + "a%2F..%2F..%2F..%2F..%2F..%2F..%2F..%2F..%2F.." + out + "/secret.txt", "UTF-8", 0, -1}},
      {"readAsText", {p + "file-link", "UTF-8", 0, -1}},
      {"readAsDataURL", {p + "link-out/secret.txt", 0, -1}},
      {"readAsArrayBuffer", {"file://" + out + "/secret.txt", 0, -1}},
      {"resolveLocalFileSystemURI", {"file://" + out + "/secret.txt"}},
      {"resolveLocalFileSystemURI", {"file://" + docs + "/file-link"}},
      {"resolveLocalFileSystemURI", {"file://" + real(sandboxDir.path()) + "/Documents2/x.txt"}},
      {"getFile", {p, "../../../../../../../.." + out + "/secret.txt", Json::object()}},
      {"getFile", {p, "/../../../../../../../.." + out + "/made.txt", {{"create", true}}}},
      {"getFile", {p, std::string("a\0/../../x", 10), {{"create", true}}}},
      {"getFile", {p, "dangling", {{"create", true}}}},
      {"getDirectory", {p, "link-out/made", {{"create", true}}}},
      {"getDirectory", {p + "link-out", "made", {{"create", true}}}},
      {"write", {p + "link-out/made.txt", "x", 0}},
      {"write", {p + "dangling", "x", 0}},
      {"write", {p + "file-link", "x", 0}},
      {"truncate", {p + "file-link", 0}, "1:0"},  // truncation never answers an error
      {"remove", {p + "link-out/secret.txt"}},
      {"removeRecursively", {p + "a%2F.."}},
      {"setMetadata", {p + "file-link", {{"com.apple.MobileBackup", 1}}}},
      {"getFileMetadata", {p + "file-link"}},
      {"getParent", {p + "link-out/secret.txt"}},
      {"readEntries", {p + "link-out"}},
      {"copyTo", {p + "file-link", p, "copy.txt"}},
      {"copyTo", {p + "link-out", p, "copied"}},
      {"copyTo", {p + "inside.txt", p + "link-out"}},
      {"copyTo", {p + "inside.txt", p, "../../made.txt"}},
      {"moveTo", {p + "inside.txt", p, ".."}},
      {"moveTo", {p + "inside.txt", p + "link-out", "made.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.args.dump());
    links();
    const Answer answer = run(c.action, c.args);
    if (c.answer) {
      EXPECT_EQ(answer.text(), c.answer);
    } else {
      // Any status but 1 will do; which error it is depends on the action and does not matter
      // here.
      EXPECT_NE(answer.status, 1) << answer.text();
    }
    EXPECT_EQ(answer.text().find("secret"), std::string::npos);
    EXPECT_EQ(answer.text().find("c2VjcmV0"), std::string::npos);  // base64 of it
    // The answer alone proves too little: truncate reports 1:0 even for the link, so the file
    // outside has to be read to see that it was left alone.
    EXPECT_EQ(slurp(secret), "secret");
    std::size_t inOutside = 0;
    for (auto it = fs::directory_iterator(out); it != fs::directory_iterator(); ++it) ++inOutside;
    // Only secret.txt may be there; a made.txt, a made folder or a copied inside.txt would raise
    // the count.
    EXPECT_EQ(inOutside, 1u);
    EXPECT_EQ(slurp(real(sandboxDir.path()) + "/Documents2/x.txt"), "sibling");
    // The refused moves use this file as their source, and removeRecursively is given a path that
    // resolves to the root, so it must outlive every case.
    EXPECT_TRUE(fs::exists(docs + "/inside.txt"));
  }
}

TEST_F(FilePluginTest, TheRootFilesystemReachesEverythingWhenConfigured) {
  // The counterpart to the refusals: with root configured, an absolute disk path placed after
  // /root is an ordinary path inside that filesystem.
  start(R"(<preference name="iosExtraFilesystems" value="root" />)");
  TempDir outside;
  outside.write("secret.txt", "secret");
  EXPECT_EQ(run("readAsText", {"vlmfile://localhost/root" + real(outside.path()) + "/secret.txt", "UTF-8", 0, -1}).text(),
            "1:\"secret\"");
}

// ---- the web view's "vlmfile" scheme ----

class RecordingTask : public vlm::ui::URLSchemeTask {
 public:
  // The parse result is used without a check, so a test must pass a URL that parses.
  explicit RecordingTask(const std::string& url) { request_.url = *vlm::URL::parse(url); }
  const vlm::ui::URLRequest& request() const override { return request_; }
  void didReceiveResponse(const vlm::ui::URLSchemeResponse& r) override { response = r; }
  // Appending lets a body that arrives in several pieces compare as one string.
  void didReceiveData(const Bytes& data) override { body.append(data.begin(), data.end()); }
  void didFinish() override { finished = true; }
  void didFailWithError(const std::string&) override { failed = true; }
  // Stays empty until a response arrives, which lets the stopped task below show that it heard
  // nothing.
  std::optional<vlm::ui::URLSchemeResponse> response;
  std::string body;
  bool finished = false, failed = false;

 private:
  vlm::ui::URLRequest request_;
};

TEST_F(FilePluginTest, TheWebViewServesVlmfileURLs) {
  // start() is not used because it asks for the plugin's instance; here the first request has to
  // bring the plugin up.
  makeBundle(configWith(R"(<feature name="File"><param name="ios-package" value="VLMFile"/></feature>)"));
  loadController();  // the plugin starts with the first request
  const auto& handlers = webView()->configuration().urlSchemeHandlers;
  auto found = handlers.find("vlmfile");
  ASSERT_NE(found, handlers.end());
  auto handler = found->second;
  sandboxDir.write("Documents/img.png", "PNGDATA");

  auto fetch = [&](const std::string& url) {
    auto task = std::make_shared<RecordingTask>(url);
    handler->startURLSchemeTask(*webView(), task);
    // Waits for either ending, so a task that fails does not hold the loop until the timeout.
    vlm::spinUntil([&] { return task->finished || task->failed; });
    return task;
  };
  auto ok = fetch("vlmfile://localhost/persistent/img.png");
  ASSERT_TRUE(ok->response);
  EXPECT_EQ(ok->response->statusCode, 200);
  // The whole map is compared, so an extra header would fail as well; the 404 case below must not
  // carry a Content-Type.
  EXPECT_EQ(ok->response->headers,
            (std::map<std::string, std::string>{{"Cache-Control", "no-cache"}, {"Content-Type", "image/png"}}));
  EXPECT_EQ(ok->body, "PNGDATA");

  // The last URL decodes to a/../../Documents/img.png. If .. could climb above the root, this
  // would reach the real img.png; held at the root, it names Documents/Documents/img.png, which
  // does not exist.
  for (const char* url : {"vlmfile://localhost/persistent/missing.png", "vlmfile://localhost/nosuch/img.png",
                          "vlmfile://localhost/persistent/a%2F..%2F..%2FDocuments%2Fimg.png"}) {
    auto missing = fetch(url);
    ASSERT_TRUE(missing->response) << url;
    EXPECT_EQ(missing->response->statusCode, 404);
    EXPECT_EQ(missing->response->headers, (std::map<std::string, std::string>{{"Cache-Control", "no-cache"}}));
    EXPECT_EQ(missing->body, "");
  }

  // A stopped task hears nothing more.
  auto stopped = std::make_shared<RecordingTask>("vlmfile://localhost/persistent/img.png");
  handler->startURLSchemeTask(*webView(), stopped);
  // Stopped before this thread turns the main loop again, so whatever the start set going must be
  // dropped when its turn comes.
  handler->stopURLSchemeTask(*webView(), stopped);
  auto after = fetch("vlmfile://localhost/persistent/img.png");  // runs the main loop past the stopped one
  vlm::drainMainLoop();
  EXPECT_FALSE(stopped->response);
  EXPECT_FALSE(stopped->finished);
}

TEST_F(FilePluginTest, NoVlmfileSchemeWithoutTheFilePlugin) {
  makeBundle(configWith(""));
  loadController();
  // The handler depends on the File feature being in the config; without it the web view does not
  // know the scheme at all.
  EXPECT_EQ(webView()->configuration().urlSchemeHandlers.count("vlmfile"), 0u);
}

}  // namespace
