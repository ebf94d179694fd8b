// Filesystem URLs, the local filesystem on temporary directories, and what a
// write or copy leaves behind when the process is killed in the middle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/runtime/Log.h"
#include "plugins/files/VLMFilesystemURL.h"
#include "plugins/files/VLMFilesystemURLProtocol.h"
#include "plugins/files/VLMLocalFilesystem.h"
#include "tests/support/ShellFixture.h"

namespace fs = std::filesystem;
using vlm::test::TempDir;

namespace {

// ---- URLs ----

struct ParseCase {
  const char* text;
  // A refused text gives nullopt for both parts, while an accepted URL of a bare root gives an
  // empty path. The two must stay apart, because an optional holding "" does not equal nullopt.
  std::optional<std::string> name;
  std::optional<std::string> fullPath;
};

TEST(FilesystemURL, ParsesNameAndFullPath) {
  // A trailing slash is dropped and escapes are decoded, but a query stays in the full path, so
  // "/x.json?v=2" comes back whole. For assets-library the scheme itself is the filesystem name
  // and the host becomes the first path component, whereas vlmfile takes the name from the first
  // component after localhost.
  const ParseCase cases[] = {
      {"vlmfile://localhost/persistent", "persistent", ""},
      {"vlmfile://localhost/persistent/", "persistent", ""},
      {"vlmfile://localhost/persistent/dir/", "persistent", "/dir"},
      {"vlmfile://localhost/persistent/a%20b.txt", "persistent", "/a b.txt"},
      {"vlmfile://localhost/temporary/x.json?v=2", "temporary", "/x.json?v=2"},
      {"vlmfile://localhost/library-nosync/a/b.txt", "library-nosync", "/a/b.txt"},
      {"assets-library://asset/asset.JPG?id=X&ext=JPG", "assets-library", "/asset/asset.JPG?id=X&ext=JPG"},
      {"vlmfile://otherhost/persistent/a", std::nullopt, std::nullopt},
      {"file:///var/a", std::nullopt, std::nullopt},
      {"VLMFILE://localhost/persistent/a", std::nullopt, std::nullopt},  // the scheme is case-sensitive
      {"vlmfile://localhost", std::nullopt, std::nullopt},
      {"not a url", std::nullopt, std::nullopt},
      // An escaped NUL would cut the path short at the file system.
      {"vlmfile://localhost/persistent/a%00b", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The expectations below do not stop the loop, so the trace is what tells which row failed.
    SCOPED_TRACE(c.text);
    const auto url = VLMFilesystemURL::fileSystemURLWithString(c.text);
    EXPECT_EQ(url.fileSystemName(), c.name);
    EXPECT_EQ(url.fullPath(), c.fullPath);
  }
}

TEST(FilesystemURL, AbsoluteURLLeavesBlanksUnescaped) {
  const auto url = VLMFilesystemURL::fileSystemURLWithString("vlmfile://localhost/persistent/a%20b.txt");
  // This form is no copy of the input: "a%20b.txt" goes in and "a b.txt" comes out, so the two
  // strings cannot be compared to tell whether they name the same file.
  EXPECT_EQ(url.absoluteURL(), "vlmfile://localhost/persistent/a b.txt");
}

TEST(FilesystemURLProtocol, AcceptsOnlyTheLowerCaseSchemeAndComparesResourceSpecifiers) {
  // The parse result is dereferenced unchecked, so each text passed in must parse. That includes
  // the upper-case scheme, which has to get through the parser for canInitWithRequest to be what
  // refuses it.
  auto request = [](const char* text) { return vlm::ui::URLRequest{*vlm::URL::parse(text), std::nullopt, 60}; };
  EXPECT_TRUE(VLMFilesystemURLProtocol::canInitWithRequest(request("vlmfile://localhost/persistent/a")));
  EXPECT_FALSE(VLMFilesystemURLProtocol::canInitWithRequest(request("VLMFILE://localhost/persistent/a")));
  EXPECT_FALSE(VLMFilesystemURLProtocol::canInitWithRequest(request("file:///a")));
  EXPECT_TRUE(VLMFilesystemURLProtocol::requestIsCacheEquivalent(request("vlmfile://localhost/persistent/a"),
                                                                 request("vlmfile://localhost/persistent/a")));
  EXPECT_FALSE(VLMFilesystemURLProtocol::requestIsCacheEquivalent(request("vlmfile://localhost/persistent/a"),
                                                                  request("vlmfile://localhost/persistent/b")));
}

// ---- paths ----

TEST(LocalFilesystemPaths, NormalisationNeverClimbsAboveTheRoot) {
  // A ".." takes away the component before it and is dropped when there is none: "/a/../../../x"
  // loses "a" to the first, the other two have nothing left to remove, and "/x" remains. A
  // relative path stays relative, and both a "." component and a trailing slash are left in place.
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/../../c", "c"}, {"/../x", "/x"}, {"/a/../../../x", "/x"}, {"a/./b", "a/./b"},
      {"/a/b/..", "/a"},    {"..", ""},      {"/a/b/", "/a/b/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(VLMLocalFilesystem::normalizePath(in), out) << in;
}

TEST(LocalFilesystemPaths, PlatformPathsStayInsideTheRootAndPrefixesMatchWholeComponents) {
  // The test creates neither this directory nor the files named below; the expectations concern
  // how paths map to one another.
  VLMLocalFilesystem docs("persistent", "/s/Documents");
  EXPECT_EQ(docs.filesystemPathForFullPath(""), "/s/Documents");
  EXPECT_EQ(docs.filesystemPathForFullPath("/"), "/s/Documents");
  EXPECT_EQ(docs.filesystemPathForFullPath("/a/b/"), "/s/Documents/a/b");
  // The query belongs to the full path but not to the name on disk, so "/x.json?v=2" and "/x.json"
  // lead to the same file.
  EXPECT_EQ(docs.filesystemPathForFullPath("/x.json?v=2"), "/s/Documents/x.json");
  // The climb is cut off at the root before the root's own path is put in front, so the surplus
  // ".." components cannot eat into "/s/Documents".
  EXPECT_EQ(docs.filesystemPathForFullPath("/a/../../../etc/passwd"), "/s/Documents/etc/passwd");
  EXPECT_EQ(docs.fullPathForFileSystemPath("/s/Documents/a"), "/a");
  EXPECT_EQ(docs.fullPathForFileSystemPath("/s/Documents"), "");
  // "/s/Documents2/a" starts with the same characters as the root, and a plain prefix test would
  // turn it into "2/a". The match has to end where a component ends.
  EXPECT_EQ(docs.fullPathForFileSystemPath("/s/Documents2/a"), std::nullopt);
  EXPECT_EQ(docs.fullPathForFileSystemPath("/s/Doc"), std::nullopt);

  // A root of "/" already ends in a slash. Joining it like other roots would give "//etc/hosts",
  // and cutting it off as a prefix would lose the leading slash of the full path.
  VLMLocalFilesystem root("root", "/");
  EXPECT_EQ(root.filesystemPathForFullPath("/"), "/");
  EXPECT_EQ(root.filesystemPathForFullPath("/etc/hosts"), "/etc/hosts");
  EXPECT_EQ(root.fullPathForFileSystemPath("/etc/hosts"), "/etc/hosts");

  // Each of these characters is awkward in a URL: a raw "#" would start a fragment and "%d." would
  // look like a broken escape. They must be escaped when the URL is built for the same path to
  // come back.
  auto url = docs.URLforFullPath(std::string("/a b#c%d.txt"));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->fullPath(), "/a b#c%d.txt");  // survives the round trip through a URL
}

TEST(LocalFilesystemPaths, MoveIntoItselfTest) {
  struct Case {
    const char* src;
    const char* dest;
    bool allowed;
  };
  // What counts is whether the destination lies below the source's own component. "/r/a-copy" and
  // "/r/ab/c" merely share the characters "/r/a" with the source, so they are allowed.
  const Case cases[] = {
      {"/r/a", "/r/a/b", false},    {"/r/a", "/r/a/b/c", false}, {"/r/a", "/r/a-copy", true},
      {"/r/a", "/r/ab/c", true},    {"/r/a", "/r/b", true},      {"/r/a", "/r/a", true},  // equal paths: refused earlier
  };
  for (const auto& c : cases) EXPECT_EQ(VLMLocalFilesystem::canCopyMoveSrc(c.src, c.dest), c.allowed) << c.dest;
}

// ---- the local filesystem on a temporary directory ----

std::string slurp(const std::string& path) {
  // A file that cannot be opened reads as "", the same as an empty one, so a test that needs to
  // tell them apart must also ask whether the file exists.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LocalFilesystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is a subdirectory of the temporary directory, which leaves room beside it for files
    // that are outside the filesystem yet still belong to the test.
    root = dir.path() + "/root";
    fs::create_directories(root);
    fileSystem = std::make_shared<VLMLocalFilesystem>("persistent", root);
  }
  static VLMFilesystemURL url(const std::string& fullPath) {
    // The path is pasted in without escaping. Callers can therefore pass escapes on purpose, such
    // as "/a%2F..", and "" stands for the root, but a raw "%" or "#" would not mean itself.
    return VLMFilesystemURL::fileSystemURLWithString("vlmfile://localhost/persistent" + fullPath);
  }
  std::string at(const std::string& relative) const { return root + "/" + relative; }
  std::string put(const std::string& relative, const std::string& content) const {
    // Tests put "dir/file.txt" without making "dir" first, so they depend on write() creating
    // missing parents.
    return dir.write("root/" + relative, content);
  }
  // Source and destination are the same filesystem object here, and copy = false asks for a move.
  // The callback fills a local variable by reference, so it must run before copyFileToURL returns;
  // if it has not, the caller gets null.
  VLMPluginResult::Ptr copy(const std::string& src, const std::string& destDir, const std::string& name, bool copy) {
    VLMPluginResult::Ptr out;
    fileSystem->copyFileToURL(url(destDir), name, fileSystem, url(src), copy, [&](VLMPluginResult::Ptr r) { out = r; });
    return out;
  }
  struct Read {
    std::optional<Bytes> data;
    std::string type;
    // No real answer in these tests uses -1, so it shows that the callback did not run.
    int code = -1;
  };
  Read read(const std::string& fullPath, std::int64_t start, std::int64_t end) {
    Read out;
    fileSystem->readFileAtURL(url(fullPath), start, end, [&](std::optional<Bytes> d, const std::string& t, int c) {
      out = {std::move(d), t, c};
    });
    return out;
  }

  // Members are destroyed in reverse order, so this directory object outlives the filesystem that
  // works inside it.
  TempDir dir;
  std::string root;
  std::shared_ptr<VLMLocalFilesystem> fileSystem;
  // Capturing lasts for the whole test, so a search in it can match a line logged by any earlier
  // step, not just the last call.
  vlm::LogCapture log;
};

// Status and message in one comparable value: "6:9" is IO error 9.
std::string brief(const VLMPluginResult::Ptr& r) {
  // A null message leaves nothing after the colon, so plain success is "1:". Other messages appear
  // as JSON text, which keeps number types apart: a floating-point zero gives "1:0.0" and an
  // integer zero gives "1:0", and the expected strings must match exactly.
  if (!r) return "none";
  return std::to_string(static_cast<int>(r->status())) + ":" + (r->message().is_null() ? "" : r->message().dump());
}

TEST_F(LocalFilesystemTest, GetFileDecides) {
  struct Case {
    const char* name;
    const char* existing;  // "", "file" or "dir"
    const char* requested;
    Json options;
    std::string expected;       // brief() of the result, or "OK" for an entry
    bool expectFile = true;     // the entry's "isFile"
  };
  // An option may be a boolean or a number, but the string "true" does not count, so that row ends
  // as a plain missing file, 6:1. "exclusive" has an effect only together with "create": alone it
  // still returns the existing file, and with "create" it gives 6:12. A colon in the name is
  // refused with 6:5 although "create" is set.
  const Case cases[] = {
      {"missing, no options", "", "x", Json::object(), "6:1"},
      {"missing, create", "", "x", {{"create", true}}, "OK", true},
      {"missing, create dir", "", "x", {{"create", 1}, {"getDir", 1}}, "OK", false},
      {"file, get", "file", "x", Json::object(), "OK", true},
      {"file, as dir", "file", "x", {{"getDir", true}}, "6:11"},
      {"dir, as file", "dir", "x", Json::object(), "6:11"},
      {"dir, create as file: kind unchecked", "dir", "x", {{"create", true}}, "OK", true},
      {"file, exclusive without create", "file", "x", {{"exclusive", true}}, "OK", true},
      {"file, create exclusive", "file", "x", {{"create", true}, {"exclusive", true}}, "6:12"},
      {"colon before anything", "", "a:b", {{"create", true}}, "6:5"},
      {"options that are not numbers", "", "x", {{"create", "true"}}, "6:1"},
      {"missing parent", "", "nope/x", {{"create", true}}, "6:3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share the name "x", so what one row leaves behind would change what the next one
    // finds. The filesystem object keeps working because the directory comes back under the same
    // path.
    fs::remove_all(root);
    fs::create_directories(root);
    if (std::string(c.existing) == "file") put("x", "content");
    if (std::string(c.existing) == "dir") fs::create_directories(at("x"));
    auto result = fileSystem->getFileForURL(url(""), c.requested, c.options);
    if (c.expected == "OK") {
      // A failed result carries an error code instead of an entry, so the test stops before the
      // keys are looked up. This also skips the remaining rows.
      ASSERT_EQ(result->status(), VLMCommandStatus::OK);
      EXPECT_EQ(result->message()["isFile"], c.expectFile);
      EXPECT_EQ(result->message()["fullPath"], c.expectFile ? "/x" : "/x/");
      EXPECT_TRUE(fs::exists(at("x")));
    } else {
      EXPECT_EQ(brief(result), c.expected);
    }
  }
  EXPECT_FALSE(fs::exists(at("a:b")));
  // This line comes from the row with the missing parent. The log is not cleared between rows, so
  // it can be looked for after the loop.
  EXPECT_TRUE(log.contains("error creating directory: No such file or directory"));
}

TEST_F(LocalFilesystemTest, GetFileAppendsEvenALeadingSlashAndNormalises) {
  fs::create_directories(at("dir"));
  // The requested path is joined to the base although it starts with a slash: "/dir" plus
  // "/sub/../x.txt" becomes "/dir/x.txt". No "sub" exists, so the ".." has to be resolved in the
  // text before the disk is touched.
  auto result = fileSystem->getFileForURL(url("/dir"), "/sub/../x.txt", {{"create", true}});
  ASSERT_EQ(result->status(), VLMCommandStatus::OK);
  EXPECT_EQ(result->message()["fullPath"], "/dir/x.txt");
  EXPECT_TRUE(fs::is_regular_file(at("dir/x.txt")));
  EXPECT_EQ(fs::file_size(at("dir/x.txt")), 0u);
}

TEST_F(LocalFilesystemTest, EntriesOfDirectoriesEndInSlash) {
  fs::create_directories(at("docs"));
  Json entry = fileSystem->makeEntryForPath("/docs", true);
  // Comparing the dumps checks the whole object at once, so an added or missing key fails as well
  // as a wrong value. The native URL is built from "docs/" because it ends in a slash too.
  EXPECT_EQ(entry.dump(), Json({{"isFile", false},
                                {"isDirectory", true},
                                {"fullPath", "/docs/"},
                                {"name", "docs"},
                                {"filesystemName", "persistent"},
                                {"nativeURL", vlm::URL::fileURLWithPath(at("docs/")).absoluteString()}})
                              .dump());
  // The two spellings of the root keep different names, "/" and "". For a file the query is no
  // part of the name.
  EXPECT_EQ(fileSystem->makeEntryForPath("/", true)["name"], "/");
  EXPECT_EQ(fileSystem->makeEntryForPath("", true)["name"], "");
  EXPECT_EQ(fileSystem->makeEntryForPath("/x.json?v=2", false)["name"], "x.json");

  // The transformer stays set for later entries made by this filesystem, so the untransformed
  // native URL has to be checked before this point.
  fileSystem->setUrlTransformer([](const vlm::URL&) { return *vlm::URL::parse("app://localhost/changed"); });
  EXPECT_EQ(fileSystem->makeEntryForPath("/docs", true)["nativeURL"], "app://localhost/changed");
}

TEST_F(LocalFilesystemTest, ListsEntriesAndParents) {
  put("dir/file.txt", "x");
  fs::create_directories(at("dir/sub"));
  auto listing = fileSystem->readEntriesAtURL(url("/dir"));
  ASSERT_EQ(listing->status(), VLMCommandStatus::OK);
  // The order of a directory listing is not fixed, so the paths are compared as a set. Note that
  // the subdirectory is listed with its trailing slash.
  std::set<std::string> paths;
  for (const auto& entry : listing->message()) paths.insert(entry["fullPath"].get<std::string>());
  EXPECT_EQ(paths, (std::set<std::string>{"/dir/file.txt", "/dir/sub/"}));
  EXPECT_EQ(brief(fileSystem->readEntriesAtURL(url("/missing"))), "6:1");
  EXPECT_EQ(brief(fileSystem->readEntriesAtURL(url("/dir/file.txt"))), "6:1");

  EXPECT_EQ(fileSystem->getParentForURL(url("/dir/sub"))->message()["fullPath"], "/dir/");
  EXPECT_EQ(fileSystem->getParentForURL(url("/dir"))->message()["fullPath"], "/");
  // The parent of the root is the root itself, which ends the chain instead of failing. A parent
  // that does not exist gives 6:1, as "/gone" does below.
  EXPECT_EQ(fileSystem->getParentForURL(url(""))->message()["fullPath"], "/");
  EXPECT_EQ(brief(fileSystem->getParentForURL(url("/gone/x"))), "6:1");
}

TEST_F(LocalFilesystemTest, RemovesOnlyEmptyDirectoriesUnlessRecursive) {
  put("dir/file.txt", "x");
  EXPECT_EQ(brief(fileSystem->removeFileAtURL(url("/dir"))), "6:9");
  // The refusal has to come before anything is deleted, so the content must still be there after
  // the 6:9.
  EXPECT_TRUE(fs::exists(at("dir/file.txt")));
  EXPECT_EQ(brief(fileSystem->recursiveRemoveFileAtURL(url("/dir"))), "1:");
  EXPECT_FALSE(fs::exists(at("dir")));
  EXPECT_EQ(brief(fileSystem->removeFileAtURL(url("/dir"))), "6:1");
  fs::create_directories(at("empty"));
  EXPECT_EQ(brief(fileSystem->removeFileAtURL(url("/empty"))), "1:");
  // A root, however it is written, is never removed.
  EXPECT_EQ(brief(fileSystem->recursiveRemoveFileAtURL(url("/a%2F.."))), "6:6");
  // The refused "/a%2F.." decodes to "/a/..", which normalises to the root, so a check of the raw
  // text alone would have missed it.
  EXPECT_TRUE(fs::exists(root));
}

TEST_F(LocalFilesystemTest, WritesTruncatesAndReads) {
  // Zero bytes: the file is not even opened.
  EXPECT_EQ(brief(fileSystem->writeToFileAtURL(url("/none.txt"), {}, false)), "1:0.0");
  EXPECT_FALSE(fs::exists(at("none.txt")));
  // Truncating a missing file answers 0 and creates nothing.
  EXPECT_EQ(brief(fileSystem->truncateFileAtURL(url("/none.txt"), 5)), "1:0");
  EXPECT_FALSE(fs::exists(at("none.txt")));

  EXPECT_EQ(brief(fileSystem->writeToFileAtURL(url("/f.txt"), Bytes{'h', 'e', 'l', 'l', 'o'}, false)), "1:5");
  // The last argument selects appending. The answer is the number of bytes this call wrote, 1, and
  // not the new file size of 6.
  EXPECT_EQ(brief(fileSystem->writeToFileAtURL(url("/f.txt"), Bytes{'!'}, true)), "1:1");
  EXPECT_EQ(slurp(at("f.txt")), "hello!");
  // Without appending, the old content is dropped first: the result is "X" and not "Xello!".
  EXPECT_EQ(brief(fileSystem->writeToFileAtURL(url("/f.txt"), Bytes{'X'}, false)), "1:1");
  EXPECT_EQ(slurp(at("f.txt")), "X");
  // A failed write reports status 9, unlike the status 6 of the entry operations, so callers must
  // not test for 6 alone.
  EXPECT_EQ(brief(fileSystem->writeToFileAtURL(url("/nodir/f.txt"), Bytes{'X'}, false)), "9:9");

  put("ten.txt", "0123456789");
  EXPECT_EQ(brief(fileSystem->truncateFileAtURL(url("/ten.txt"), 4)), "1:4");
  EXPECT_EQ(slurp(at("ten.txt")), "0123");

  put("ten.txt", "0123456789");
  struct Range {
    std::int64_t start, end;
    const char* expected;
  };
  // The end is exclusive, so 2..5 gives bytes 2, 3 and 4. An end past the file is clipped, and a
  // start past it gives empty data rather than an error. A negative start counts as 0, so -4..2
  // reads "01". An end before the start reads to the end of the file, as -1 does, so 6..3 reads
  // "6789".
  for (const Range& r : {Range{0, -1, "0123456789"}, Range{2, 5, "234"}, Range{8, 100, "89"}, Range{20, -1, ""},
                         Range{6, 3, "6789"}, Range{-4, 2, "01"}}) {
    auto got = read("/ten.txt", r.start, r.end);
    ASSERT_TRUE(got.data) << r.start;
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(std::string(got.data->begin(), got.data->end()), r.expected) << r.start << ".." << r.end;
    EXPECT_EQ(got.type, "text/plain");
  }
  // The type follows from the extension, so it is delivered even when there is no file to read and
  // the code is 1.
  auto missing = read("/missing.png", 0, -1);
  EXPECT_FALSE(missing.data);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.type, "image/png");
  put("blob.zzqx", "?");
  EXPECT_EQ(read("/blob.zzqx", 0, -1).type, "*/*");
  EXPECT_EQ(VLMLocalFilesystem::mimeTypeForFileAtPath(at("blob.zzqx")), "application/octet-stream");
  EXPECT_EQ(VLMLocalFilesystem::mimeTypeForFileAtPath(at("gone.txt")), std::nullopt);
  EXPECT_EQ(VLMLocalFilesystem::getMimeTypeFromPath(std::string("a.zzcss")), "text/css");
}

TEST_F(LocalFilesystemTest, CopiesAndMoves) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* src;
    const char* destDir;
    const char* newName;
    bool copy;
    std::string expected;  // brief(), or "OK"
    std::function<void()> check;
  };
  // These helpers return the work instead of doing it, because the root is emptied before each row
  // and files made now would be gone. They copy the bare pointers, which is sound for the string
  // literals passed below but not for a temporary string.
  auto file = [this](const char* rel, const char* content) { return [=, this] { put(rel, content); }; };
  auto both = [](std::function<void()> a, std::function<void()> b) { return [=] { a(); b(); }; };
  auto mkdir = [this](const char* rel) { return [=, this] { fs::create_directories(at(rel)); }; };
  // Copying does not replace: an existing file gives 6:12. Moving does, much like rename(): a file
  // takes the place of a file and a directory that of an empty directory, while a mismatch of
  // kinds or a non-empty target gives 6:9. Copying onto itself gives 6:9 and not 6:12, so equal
  // paths are noticed before the existing file is. That case must be caught separately, because
  // canCopyMoveSrc lets equal paths through.
  const Case cases[] = {
      {"copy a file", file("a.txt", "A"), "/a.txt", "", "b.txt", true, "OK",
       [&] { EXPECT_EQ(slurp(at("b.txt")), "A"); EXPECT_TRUE(fs::exists(at("a.txt"))); }},
      {"copy onto an existing file", both(file("a.txt", "A"), file("b.txt", "B")), "/a.txt", "", "b.txt", true, "6:12",
       [&] { EXPECT_EQ(slurp(at("b.txt")), "B"); }},
      {"copy a directory into itself", file("d/x", "x"), "/d", "/d", "inner", true, "6:9",
       [&] { EXPECT_FALSE(fs::exists(at("d/inner"))); }},
      {"copy a directory beside itself", file("d/x", "x"), "/d", "", "d-copy", true, "OK",
       [&] { EXPECT_EQ(slurp(at("d-copy/x")), "x"); }},
      {"copy a directory into a sibling with a longer name", both(file("a/x", "x"), mkdir("ab")), "/a", "/ab", "c", true,
       "OK", [&] { EXPECT_EQ(slurp(at("ab/c/x")), "x"); }},
      {"copy onto itself", file("a.txt", "A"), "/a.txt", "", "a.txt", true, "6:9", nullptr},
      {"copy a directory onto a file", both(file("d/x", "x"), file("f", "F")), "/d", "", "f", true, "6:9", nullptr},
      {"copy a missing source", nullptr, "/none", "", "x", true, "6:1", nullptr},
      {"copy into a missing directory", file("a.txt", "A"), "/a.txt", "/nodir", "x", true, "6:1", nullptr},
      {"move a file onto an existing empty directory", both(file("a.txt", "A"), mkdir("e")), "/a.txt", "", "e", false,
       "6:9", [&] { EXPECT_TRUE(fs::exists(at("a.txt"))); }},
      {"move a directory onto an existing empty directory", both(file("d/x", "x"), mkdir("e")), "/d", "", "e", false,
       "OK", [&] { EXPECT_EQ(slurp(at("e/x")), "x"); EXPECT_FALSE(fs::exists(at("d"))); }},
      {"move a directory onto a non-empty directory", both(file("d/x", "x"), file("e/y", "y")), "/d", "", "e", false,
       "6:9", [&] { EXPECT_TRUE(fs::exists(at("d/x"))); }},
      {"move a file onto a file", both(file("a.txt", "A"), file("b.txt", "B")), "/a.txt", "", "b.txt", false, "OK",
       [&] { EXPECT_EQ(slurp(at("b.txt")), "A"); EXPECT_FALSE(fs::exists(at("a.txt"))); }},
      {"move a directory into itself", file("d/x", "x"), "/d", "/d", "in", false, "6:9", nullptr},
      {"move a filesystem's root", mkdir("e"), "", "/e", "root", false, "6:9", nullptr},
      {"a name that is a path", file("a.txt", "A"), "/a.txt", "", "../a.txt", true, "6:5", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    fs::create_directories(root);
    // Calling an empty std::function throws, so rows that pass nullptr have to be skipped here and
    // at the check.
    if (c.setup) c.setup();
    auto result = copy(c.src, c.destDir, c.newName, c.copy);
    ASSERT_TRUE(result);
    if (c.expected == "OK") {
      ASSERT_EQ(result->status(), VLMCommandStatus::OK) << brief(result);
      // The entry in the answer describes the destination, hence the new name and not the
      // source's.
      EXPECT_EQ(result->message()["name"], c.newName);
    } else {
      EXPECT_EQ(brief(result), c.expected);
    }
    // The check runs for refused rows too, where it shows that source and destination were left as
    // they were.
    if (c.check) c.check();
  }
}

// A filesystem of another kind, serving fixed bytes (or failing).
class BytesFilesystem : public VLMFileSystem {
 public:
  // Has to be set before a read, since calling it empty would throw. The second value is the code
  // handed to the reader, 0 for success.
  std::function<std::pair<std::optional<Bytes>, int>()> serve;
  // Copying from this filesystem is expected to need nothing but its bytes, so the other overrides
  // return null, nullopt or do nothing. A test that leads into one of them must give it a real
  // answer first.
  VLMPluginResult::Ptr entryForLocalURI(const VLMFilesystemURL&) override { return nullptr; }
  VLMPluginResult::Ptr getFileForURL(const VLMFilesystemURL&, const std::string&, const Json&) override { return nullptr; }
  VLMPluginResult::Ptr getParentForURL(const VLMFilesystemURL&) override { return nullptr; }
  VLMPluginResult::Ptr setMetadataForURL(const VLMFilesystemURL&, const Json&) override { return nullptr; }
  VLMPluginResult::Ptr removeFileAtURL(const VLMFilesystemURL&) override { return nullptr; }
  VLMPluginResult::Ptr recursiveRemoveFileAtURL(const VLMFilesystemURL&) override { return nullptr; }
  VLMPluginResult::Ptr readEntriesAtURL(const VLMFilesystemURL&) override { return nullptr; }
  VLMPluginResult::Ptr truncateFileAtURL(const VLMFilesystemURL&, std::uint64_t) override { return nullptr; }
  VLMPluginResult::Ptr writeToFileAtURL(const VLMFilesystemURL&, const Bytes&, bool) override { return nullptr; }
  void copyFileToURL(const VLMFilesystemURL&, const std::string&, const std::shared_ptr<VLMFileSystem>&,
                     const VLMFilesystemURL&, bool, ResultCallback) override {}
  // The requested range is ignored, and the callback runs before the method returns, which lets
  // the tests look at the result straight after the copy.
  void readFileAtURL(const VLMFilesystemURL&, std::int64_t, std::int64_t, ReadCallback callback) override {
    auto [data, code] = serve();
    callback(std::move(data), "image/jpeg", code);
  }
  void getFileMetadataForURL(const VLMFilesystemURL&, ResultCallback) override {}
  std::optional<Json> makeEntryForLocalURL(const VLMFilesystemURL&) override { return std::nullopt; }
  Json makeEntryForPath(const std::string&, bool) override { return nullptr; }
};

TEST_F(LocalFilesystemTest, CopiesFromAnotherKindOfFilesystemByReadingIt) {
  auto photos = std::make_shared<BytesFilesystem>();
  const auto item = VLMFilesystemURL::fileSystemURLWithString("assets-library://asset/asset.JPG?id=1&ext=JPG");
  photos->serve = [] { return std::make_pair(std::optional<Bytes>(Bytes{1, 2, 3}), 0); };
  VLMPluginResult::Ptr result;
  // This asks for a move, yet the item is still read and written like a copy. The destination gets
  // its name from the argument, not from the item's URL.
  fileSystem->copyFileToURL(url(""), "p.jpg", photos, item, false, [&](VLMPluginResult::Ptr r) { result = r; });
  ASSERT_EQ(result->status(), VLMCommandStatus::OK);
  EXPECT_EQ(result->message()["fullPath"], "/p.jpg");
  EXPECT_EQ(slurp(at("p.jpg")), std::string("\x01\x02\x03", 3));

  // Missing data with code 2 must come out as 6:2, the source's own code, without an empty file
  // being left at the destination.
  photos->serve = [] { return std::make_pair(std::optional<Bytes>(), 2); };
  fileSystem->copyFileToURL(url(""), "q.jpg", photos, item, true, [&](VLMPluginResult::Ptr r) { result = r; });
  EXPECT_EQ(brief(result), "6:2");
  EXPECT_FALSE(fs::exists(at("q.jpg")));
}

TEST_F(LocalFilesystemTest, Metadata) {
  put("m.txt", "12345");
  VLMPluginResult::Ptr result;
  fileSystem->getFileMetadataForURL(url("/m.txt"), [&](VLMPluginResult::Ptr r) { result = r; });
  ASSERT_EQ(result->status(), VLMCommandStatus::OK);
  // This reference points into the message held by result, so it must not be used after result is
  // assigned again below.
  const Json& m = result->message();
  EXPECT_EQ(m["fullPath"], "/m.txt");
  EXPECT_EQ(m["type"], "text/plain");
  EXPECT_EQ(m["name"], "m.txt");
  EXPECT_EQ(m["size"], 5u);
  const double now = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The date is in milliseconds since 1970. One minute of tolerance absorbs a slow run, while a
  // value in seconds would still miss by far.
  EXPECT_NEAR(m["lastModifiedDate"].get<double>(), now, 60000);

  fileSystem->getFileMetadataForURL(url("/gone"), [&](VLMPluginResult::Ptr r) { result = r; });
  EXPECT_EQ(brief(result), "9:1");
  EXPECT_TRUE(log.contains("error getting metadata: No such file or directory"));

  // Three refusals in a row: the key is missing, its value is a string instead of a number or
  // boolean, and the file does not exist. They share the answer 9: with no message.
  EXPECT_EQ(brief(fileSystem->setMetadataForURL(url("/m.txt"), Json::object())), "9:");
  EXPECT_EQ(brief(fileSystem->setMetadataForURL(url("/m.txt"), {{"com.apple.MobileBackup", "yes"}})), "9:");
  EXPECT_EQ(brief(fileSystem->setMetadataForURL(url("/gone"), {{"com.apple.MobileBackup", 1}})), "9:");
  // The flag is an extended attribute; a file system without user attributes refuses it.
  const bool attributes = ::setxattr(at("m.txt").c_str(), "user.velum.probe", "1", 1, 0) == 0;
  auto set = fileSystem->setMetadataForURL(url("/m.txt"), {{"com.apple.MobileBackup", 1}});
  char value[4] = {};
  if (attributes) {
    EXPECT_EQ(brief(set), "1:");
    // getxattr() returns the size of the stored value, here one byte, or a negative number when
    // the attribute is absent. Setting the flag to false must remove the attribute and not store
    // another value, which is why the second call has to fail.
    EXPECT_EQ(::getxattr(at("m.txt").c_str(), VLMLocalFilesystem::kExcludeFromBackupAttribute, value, sizeof value), 1);
    EXPECT_EQ(brief(fileSystem->setMetadataForURL(url("/m.txt"), {{"com.apple.MobileBackup", false}})), "1:");
    EXPECT_LT(::getxattr(at("m.txt").c_str(), VLMLocalFilesystem::kExcludeFromBackupAttribute, value, sizeof value), 0);
  } else {
    EXPECT_EQ(brief(set), "9:");
  }
}

// Links that lead out of the root: nothing outside is read, written or made.
TEST_F(LocalFilesystemTest, LinksOutOfTheRootAreRefused) {
  const std::string outside = dir.write("outside/secret.txt", "secret");
  fs::create_directory_symlink(dir.path() + "/outside", at("link-out"));
  fs::create_symlink(outside, at("file-link"));
  // The target does not exist yet. Opening this link for writing with creation would follow it and
  // make the file outside the root, which a test with existing targets would not show.
  fs::create_symlink(dir.path() + "/outside/new.txt", at("dangling"));
  put("inside.txt", "in");
  fs::create_symlink(at("inside.txt"), at("inner-link"));

  EXPECT_EQ(read("/file-link", 0, -1).code, 2);
  EXPECT_EQ(read("/link-out/secret.txt", 0, -1).code, 2);
  EXPECT_EQ(read("/inner-link", 0, -1).code, 0);  // links that stay inside work
  EXPECT_EQ(brief(fileSystem->writeToFileAtURL(url("/dangling"), Bytes{'x'}, false)), "9:2");
  EXPECT_EQ(brief(fileSystem->getFileForURL(url(""), "dangling", {{"create", true}})), "6:2");
  EXPECT_EQ(brief(fileSystem->getFileForURL(url(""), "link-out/made", {{"create", true}, {"getDir", true}})), "6:2");
  // Truncation does not report the refusal: it answers 0, as it does for a missing file. The proof
  // that nothing was cut is the content check of the outside file at the end.
  EXPECT_EQ(brief(fileSystem->truncateFileAtURL(url("/file-link"), 0)), "1:0");
  EXPECT_EQ(brief(fileSystem->readEntriesAtURL(url("/link-out"))), "6:2");
  // The last component is an ordinary file here and the link is its parent, so looking at the last
  // component alone is not enough.
  EXPECT_EQ(brief(fileSystem->removeFileAtURL(url("/link-out/secret.txt"))), "6:2");
  EXPECT_EQ(brief(copy("/file-link", "", "copy.txt", true)), "6:2");
  EXPECT_EQ(brief(copy("/inside.txt", "/link-out", "x", true)), "6:2");

  // A copied tree keeps its links as links, and they stay refused.
  fs::create_directories(at("tree"));
  fs::create_symlink(outside, at("tree/leak"));
  ASSERT_EQ(copy("/tree", "", "tree2", true)->status(), VLMCommandStatus::OK);
  // Following the link while copying would have put the outside content into tree2 as a regular
  // file, where it could then be read.
  EXPECT_TRUE(fs::is_symlink(at("tree2/leak")));
  EXPECT_EQ(read("/tree2/leak", 0, -1).code, 2);

  // Removing a link removes the link, never what it points at.
  EXPECT_EQ(brief(fileSystem->recursiveRemoveFileAtURL(url("/link-out"))), "1:");
  EXPECT_EQ(slurp(outside), "secret");
  // Exactly one entry means that none of the refused calls above made "new.txt", "made" or "x"
  // there.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() + "/outside"), fs::directory_iterator()), 1);
}

// ---- crash safety ----

// Runs `work` over and over in a child process and kills it with SIGKILL
// `delay` after the child started working; answers once the child is gone.
void killMidway(const std::function<void()>& work, std::chrono::microseconds delay) {
  // The pipe makes the parent wait until the child is running, so the delay does not include the
  // time the fork takes.
  int ready[2];
  // A failed assertion returns from this helper only; the calling test goes on with its next
  // statement.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    const char go = 1;
    (void)!::write(ready[1], &go, 1);
    // The child must not return from here, or it would carry on running the test program as a
    // second copy. SIGKILL cannot be caught, so no destructor or cleanup in the child gets to tidy
    // up a half-finished file.
    for (;;) work();
  }
  ::close(ready[1]);
  char go = 0;
  (void)!::read(ready[0], &go, 1);
  ::close(ready[0]);
  std::this_thread::sleep_for(delay);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that had ended by itself, for instance through an exit, would mean that no kill in the
  // middle took place, so the round would prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status));
}

TEST_F(LocalFilesystemTest, AKilledCopyLeavesNoTornDestination) {
  const std::string content(6 << 20, 'N');
  put("big.bin", content);
  // The delay grows by 1300 microseconds a round, from 0 to 50.7 milliseconds, so the kills land
  // at different points of the 6 MiB copy.
  for (int round = 0; round < 40; ++round) {
    killMidway(
        [this] {
          // The copy refuses an existing destination, so the file has to go before the next turn.
          // If a killed child left a finished copy behind, the next child's first copy is refused
          // and the unlink clears the way.
          copy("/big.bin", "", "copy.bin", true);
          ::unlink(at("copy.bin").c_str());
        },
        std::chrono::microseconds(round * 1300));
    // A missing destination is fine, since the kill may come before the copy is complete; a
    // partial one is not. The comparison sits inside EXPECT_TRUE so that a failure does not print
    // megabytes.
    if (fs::exists(at("copy.bin"))) EXPECT_TRUE(slurp(at("copy.bin")) == content) << "torn copy in round " << round;
  }
}

TEST_F(LocalFilesystemTest, AKilledAtomicWriteLeavesOldOrNewContent) {
  // The photo library's bytes are written atomically over what is there.
  const std::string older(1 << 20, 'O');
  const std::string newer(6 << 20, 'N');
  put("photo.jpg", older);
  auto photos = std::make_shared<BytesFilesystem>();
  // Each child works on its own copy of this counter after the fork, and the parent's stays at 0.
  // Every child therefore starts with the newer bytes and then alternates, which keeps the content
  // changing while it runs.
  int turn = 0;
  photos->serve = [&] {
    const std::string& pick = (turn++ % 2) ? older : newer;
    return std::make_pair(std::optional<Bytes>(Bytes(pick.begin(), pick.end())), 0);
  };
  const auto item = VLMFilesystemURL::fileSystemURLWithString("assets-library://asset/a.JPG?id=1&ext=JPG");
  for (int round = 0; round < 40; ++round) {
    // Unlike a copy within one filesystem, this one replaces the existing photo, so no unlink is
    // needed between turns.
    killMidway([&] { fileSystem->copyFileToURL(url(""), "photo.jpg", photos, item, true, [](VLMPluginResult::Ptr) {}); },
               std::chrono::microseconds(round * 1300));
    const std::string now = slurp(at("photo.jpg"));
    // The photo exists before the first round, so a missing file is a failure as well: it reads as
    // "" and matches neither content.
    EXPECT_TRUE(now == older || now == newer) << "torn file of " << now.size() << " bytes in round " << round;
  }
}

}  // namespace
