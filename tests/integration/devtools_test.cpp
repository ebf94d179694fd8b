// The developer commands' pieces: the change watcher over real inotify (GIO
// file monitors on this thread's main loop), the identifier and package-name
// rules, the desktop entry and what `velum package` reads from config.xml.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "app/ChangeWatcher.h"
#include "app/CreateCommand.h"
#include "app/DesktopEntry.h"
#include "app/PackageCommand.h"
#include "platform/runtime/MainLoop.h"
#include "tests/support/ShellFixture.h"

namespace {

using namespace std::chrono_literals;
using vlm::test::TempDir;
namespace fs = std::filesystem;

// One folder and one single file are watched together. The callback appends its list of paths to
// bursts_, so the size of bursts_ is the number of reports and each element is what one report
// named.
class ChangeWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vlm::adoptMainThread();
    // write returns the full path of the new file; its parent is the folder to watch. Both watched
    // paths exist before watch() is called.
    www_ = dir_.write("www/index.html", "<p>1</p>");
    www_ = fs::path(www_).parent_path().string();
    config_ = dir_.write("config.xml", "<widget/>");
  }

  // The callback keeps a pointer to the fixture, so the watcher must be destroyed before it. The
  // tests do this by holding the watcher in a local variable.
  std::unique_ptr<ChangeWatcher> watch() {
    return std::make_unique<ChangeWatcher>(std::vector<std::string>{www_, config_}, 100ms, 1000ms,
                                           [this](const std::vector<std::string>& paths) { bursts_.push_back(paths); });
  }

  // Lets the monitors report and the quiet time pass.
  void settle() {
    // The condition is never true, so the main loop runs for the full 400 ms. A plain sleep would
    // not do: the monitors deliver their events through the loop, and no report would arrive.
    vlm::spinUntil([] { return false; }, 400ms);
  }

  TempDir dir_;
  std::string www_;
  std::string config_;
  std::vector<std::vector<std::string>> bursts_;
};

TEST_F(ChangeWatcherTest, ABurstOfSavesIsOneReportNamingEachFileOnce) {
  auto watcher = watch();
  for (int i = 0; i < 20; ++i) dir_.write("www/index.html", "<p>" + std::to_string(i) + "</p>");
  dir_.write("www/app.js", "1");
  settle();
  ASSERT_EQ(bursts_.size(), 1u);
  // Twenty saves of index.html and one of app.js make two entries, in the order in which the files
  // first changed.
  EXPECT_EQ(bursts_[0], (std::vector<std::string>{www_ + "/index.html", www_ + "/app.js"}));
}

TEST_F(ChangeWatcherTest, FoldersMadeLaterAreWatchedAndHiddenFilesAreNot) {
  auto watcher = watch();
  fs::create_directories(www_ + "/css/deep");
  // The loop must run before a file is put into the new folders, so that their monitors exist by
  // then. Making the folders may cause a report of its own, which the clear below discards.
  settle();
  bursts_.clear();
  dir_.write("www/css/deep/app.css", "body{}");
  dir_.write("www/.index.html.swp", "x");
  dir_.write("www/index.html~", "x");
  settle();
  ASSERT_EQ(bursts_.size(), 1u);
  EXPECT_EQ(bursts_[0], std::vector<std::string>{www_ + "/css/deep/app.css"});
  EXPECT_EQ(watcher->monitorCount(), 4u);  // www, css, deep, config.xml
}

TEST_F(ChangeWatcherTest, AFileSavedByReplacingItIsStillWatched) {
  auto watcher = watch();
  // Renaming over config.xml puts a different file behind the same name. The second round matters
  // most: it would fail if the watch had stayed with the file that the first round replaced.
  for (int round = 0; round < 2; ++round) {
    const std::string temporary = dir_.write("config.xml.new", "<widget id='x'/>");
    ASSERT_EQ(std::rename(temporary.c_str(), config_.c_str()), 0);
    settle();
    ASSERT_EQ(bursts_.size(), static_cast<std::size_t>(round + 1)) << "round " << round;
    // The burst may name other paths too, such as the temporary file, so this looks for config.xml
    // instead of comparing the whole list.
    EXPECT_NE(std::find(bursts_.back().begin(), bursts_.back().end(), config_), bursts_.back().end());
  }
}

TEST_F(ChangeWatcherTest, NothingIsReportedAfterTheWatcherIsGone) {
  auto watcher = watch();
  dir_.write("www/index.html", "<p>2</p>");
  // The loop has not run since the write, so the change is still undelivered when the watcher
  // goes. settle() then gives a leftover event or timer the chance to call back.
  watcher.reset();
  settle();
  EXPECT_TRUE(bursts_.empty());
}

TEST(CreateCommand, ReverseDNSIdentifiers) {
  // Two parts are enough, and hyphens, underscores, capitals and digits are allowed after a part's
  // first letter.
  for (const char* good : {"org.example.app", "io.github.my-app", "com.example.My_App2", "a.b"})
    EXPECT_TRUE(isReverseDNSIdentifier(good)) << good;
  // Covers a single part, empty parts, parts that begin with a digit or hyphen, and characters
  // outside ASCII letters, digits, hyphen and underscore.
  for (const char* bad : {"", "app", "org.", ".org.app", "org..app", "org.1app", "org.-app", "org.my app",
                          "org.example.app/x", "org.ex\xc3\xa4mple.app"})
    EXPECT_FALSE(isReverseDNSIdentifier(bad)) << bad;
  // These 262 characters are all allowed ones, so the length is the sole ground for refusal.
  EXPECT_FALSE(isReverseDNSIdentifier("a." + std::string(260, 'b')));
}

TEST(PackageCommand, PackageNamesAreDebianNames) {
  struct Case {
    const char* name;
    const char* identifier;
    const char* expected;
  };
  // Letters are lowered, a run of other characters becomes one hyphen, and hyphens at the ends are
  // dropped: "  Día & Night!! " gives "d-a-night". "Ü" leaves nothing and "X" leaves one
  // character, too short for a Debian name, so both fall back to the identifier, with its dots and
  // underscores turned into hyphens.
  for (const auto& c : std::vector<Case>{{"Hello Velum", "org.example.hello", "hello-velum"},
                                         {"  Día & Night!! ", "org.example.x", "d-a-night"},
                                         {"Ü", "org.example.Umlaut_App", "org-example-umlaut-app"},
                                         {"X", "org.example.x", "org-example-x"}}) {
    AppPackageInfo info;
    info.name = c.name;
    info.identifier = c.identifier;
    EXPECT_EQ(debianPackageName(info), c.expected) << c.name;
  }
}

TEST(PackageCommand, ReadsConfigAndRefusesVersionsDebianCannotUse) {
  TempDir dir;
  dir.write("config.xml",
            "<widget id='org.example.a' version='1.2.0'><name>\n  A  app\n</name>"
            "<description>Does\n things.</description><author email='a@example.org'>Ann</author>"
            "<icon src='res/a.png'/><icon src='res/b.png'/><feature name='x'><name>inner</name></feature></widget>");
  std::string error;
  // Line breaks and repeated spaces collapse to one space, the first of the two icons is taken,
  // and the name nested inside the feature does not replace the widget's own.
  const auto info = readAppPackageInfo(dir.path(), error);
  ASSERT_TRUE(info) << error;
  EXPECT_EQ(info->identifier, "org.example.a");
  EXPECT_EQ(info->version, "1.2.0");
  EXPECT_EQ(info->name, "A app");
  EXPECT_EQ(info->description, "Does things.");
  EXPECT_EQ(info->author, "Ann");
  EXPECT_EQ(info->authorEmail, "a@example.org");
  EXPECT_EQ(info->icon, "res/a.png");

  for (const char* version : {"", "v1.0", "1.0 beta", "1.0-"}) {
    dir.write("config.xml", std::string("<widget id='org.example.a' version='") + version + "'/>");
    error.clear();
    EXPECT_FALSE(readAppPackageInfo(dir.path(), error)) << version;
    EXPECT_NE(error.find("version"), std::string::npos) << error;
  }
  // The version is valid here, so the identifier is what causes the refusal. The last case has a
  // dot and a good first part, yet its slashes rule it out.
  for (const char* identifier : {"", "../../etc", "org.example/../x"}) {
    dir.write("config.xml", std::string("<widget id='") + identifier + "' version='1.0'/>");
    error.clear();
    EXPECT_FALSE(readAppPackageInfo(dir.path(), error)) << identifier;
    EXPECT_NE(error.find("reverse-DNS"), std::string::npos) << error;
  }
}

TEST(DesktopEntry, EscapesValuesAndNamesTheLauncher) {
  // Control characters have to become two-character escapes, since a raw newline in a value would
  // start a new line of the entry. Backslashes are doubled so that they are not read as the start
  // of an escape.
  const std::string text = desktopEntryText({"Tabs\tand\\slashes", "two\nlines", "/usr/bin/a", "org.example.a"});
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nVersion=1.4\nName=Tabs\\tand\\\\slashes\nComment=two\\nlines\n"
            "Exec=/usr/bin/a\nIcon=org.example.a\nTerminal=false\nCategories=Utility;\n");
}

}  // namespace
