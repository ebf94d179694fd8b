// The local filesystem's confinement: which links are followed and which are
// refused, a folder swapped for a link out of the root while it is being read,
// both with the kernel's resolution (openat2) and with the component walk
// that replaces it where openat2 is missing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/services/PosixFileSystemAccess.h"
#include "plugins/files/VLMLocalFilesystem.h"
#include "tests/support/ShellFixture.h"

namespace fs = std::filesystem;
using Resolver = vlm::services::PosixFileSystemAccess::Resolver;
using vlm::test::TempDir;

namespace {

struct ReadOutcome {
  std::string text;  // what was read, "" when nothing was
  int code = -1;
};

VLMFilesystemURL url(const std::string& fullPath) {
  return VLMFilesystemURL::fileSystemURLWithString("vlmfile://localhost/persistent" + fullPath);
}

ReadOutcome readAt(VLMLocalFilesystem& fileSystem, const std::string& fullPath) {
  ReadOutcome out;
  fileSystem.readFileAtURL(url(fullPath), 0, -1, [&](std::optional<Bytes> data, const std::string&, int code) {
    out.code = code;
    if (data) out.text.assign(data->begin(), data->end());
  });
  return out;
}

std::string resolverName(const ::testing::TestParamInfo<Resolver>& info) {
  return info.param == Resolver::Kernel ? "Kernel" : "ComponentWalk";
}

class SandboxTest : public ::testing::TestWithParam<Resolver> {
 protected:
  void SetUp() override {
    root = dir.path() + "/root";
    outside = dir.path() + "/outside";
    dir.write("outside/f", "SECRET");
    fileSystem = std::make_shared<VLMLocalFilesystem>("persistent", root, access);
  }
  void link(const std::string& target, const std::string& name) { fs::create_symlink(target, root + "/" + name); }

  TempDir dir;
  std::string root, outside;
  vlm::services::PosixFileSystemAccess access{GetParam()};
  std::shared_ptr<VLMLocalFilesystem> fileSystem;
};

// What each kind of path reads: links that stay beneath the root are
// followed (also written as absolute paths into the root), anything that
// leaves it, even for a moment, is refused with SECURITY_ERR (2).
TEST_P(SandboxTest, LinksAreFollowedOnlyBeneathTheRoot) {
  dir.write("root/in.txt", "in");
  dir.write("root/sub/in2.txt", "in2");
  link(root + "/in.txt", "abs-in");
  link("sub/../in.txt", "rel-in");
  link("sub", "sub-link");
  link("../in.txt", "sub/up");
  link("../root/in.txt", "out-and-back");
  link(outside + "/f", "abs-out");
  link("../outside/f", "rel-out");
  link("/proc/self/root" + outside + "/f", "proc-root-file");
  link("/proc/self/root", "proc-root");
  link("/proc/self/cwd", "proc-cwd");
  link("loop", "loop");
  link("abs-out", "chain-out");

  struct Case {
    std::string path;
    int code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"/in.txt", 0, "in"},
      {"/abs-in", 0, "in"},
      {"/rel-in", 0, "in"},
      {"/sub-link/in2.txt", 0, "in2"},
      {"/sub/up", 0, "in"},
      // ".." in the URL only climbs to the root, so these name root/outside/f.
      {"/sub/../../outside/f", 1, ""},
      {"/%2e%2e/outside/f", 1, ""},
      {"/out-and-back", 2, ""},
      {"/abs-out", 2, ""},
      {"/rel-out", 2, ""},
      {"/chain-out", 2, ""},
      {"/proc-root-file", 2, ""},
      {"/proc-root" + outside + "/f", 2, ""},
      {"/proc-cwd/f", 2, ""},
      {"/loop", 2, ""},
  };
  for (const auto& c : cases) {
    const auto outcome = readAt(*fileSystem, c.path);
    EXPECT_EQ(outcome.code, c.code) << c.path;
    EXPECT_EQ(outcome.text, c.text) << c.path;
  }
}

// Writes and new items go through the same resolution: nothing is made or
// written outside, while a link beneath the root leads where it points.
TEST_P(SandboxTest, NothingIsMadeOrWrittenThroughALinkOut) {
  fs::create_directories(root + "/sub");
  link("sub", "sub-link");
  link(outside, "dir-out");
  link(outside + "/new.txt", "dangling-out");
  link("sub/made.txt", "dangling-in");

  auto status = [](const VLMPluginResult::Ptr& r) {
    return std::to_string(static_cast<int>(r->status())) + ":" + r->message().dump();
  };
  EXPECT_EQ(status(fileSystem->writeToFileAtURL(url("/dangling-out"), Bytes{'x'}, false)), "9:2");
  EXPECT_EQ(status(fileSystem->writeToFileAtURL(url("/dir-out/f"), Bytes{'x'}, false)), "9:2");
  EXPECT_EQ(status(fileSystem->getFileForURL(url(""), "dir-out/made", {{"create", true}, {"getDir", true}})), "6:2");
  EXPECT_EQ(status(fileSystem->writeToFileAtURL(url("/dangling-in"), Bytes{'y'}, false)), "1:1");
  EXPECT_EQ(status(fileSystem->getFileForURL(url(""), "sub-link/new", {{"create", true}, {"getDir", true}})).substr(0, 2),
            "1:");
  EXPECT_EQ(status(fileSystem->truncateFileAtURL(url("/dir-out/f"), 0)), "1:0");
  EXPECT_EQ(status(fileSystem->recursiveRemoveFileAtURL(url("/dir-out/f"))), "6:2");

  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_EQ(readAt(*fileSystem, "/dir-out/f").code, 2);
  EXPECT_EQ(readAt(*fileSystem, "/sub/made.txt").text, "y");
  EXPECT_TRUE(fs::is_directory(root + "/sub/new"));
}

// root/d holds f; outside/f holds the secret. A thread exchanges root/d with
// root/d.tmp, a link to outside, over and over (renameat2 RENAME_EXCHANGE swaps
// both names in one step, as a rename over a folder cannot), while this thread
// reads /d/f. Any read may fail; none may ever answer the secret.
TEST_P(SandboxTest, AFolderSwappedForALinkOutOfTheRootNeverLeaksWhatIsOutside) {
  dir.write("root/d/f", "inside");
  fs::create_directory_symlink(outside, root + "/d.tmp");

  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    const std::string d = root + "/d", tmp = root + "/d.tmp";
    while (!stop.load()) {
      if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, d.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });

  int leaks = 0, insideReads = 0, refusals = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < deadline; ++i) {
    const auto outcome = readAt(*fileSystem, "/d/f");
    if (outcome.text == "SECRET") ++leaks;
    if (outcome.text == "inside") ++insideReads;
    if (outcome.code == 2) ++refusals;
  }
  stop = true;
  swapper.join();

  EXPECT_EQ(leaks, 0) << "reads that answered the file outside the root";
  EXPECT_GT(swaps.load(), 0);
  RecordProperty("insideReads", insideReads);
  RecordProperty("refusals", refusals);
}

INSTANTIATE_TEST_SUITE_P(Resolvers, SandboxTest, ::testing::Values(Resolver::Kernel, Resolver::ComponentWalk),
                         resolverName);

}  // namespace
