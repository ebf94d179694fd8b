// `velum install` and `velum uninstall` as a user runs them: the real binary
// with HOME and XDG_DATA_HOME in a temporary folder, the entry checked by
// desktop-file-validate and read back through GIO's desktop app info, the
// way launchers read it.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/GObjectPtr.h"
#include "platform/services/QuickActions.h"
#include "tests/support/ShellFixture.h"

namespace fs = std::filesystem;
namespace svc = vlm::services;
using vlm::linux_backend::adoptGObject;

namespace {

// status is the exit code of a program that ran and ended by itself. It stays -1 when the program
// could not be started, in which case err holds GLib's reason, and is also -1 when a signal ended
// it.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Blocks until the program ends. The environment pairs are laid over a copy of this process's
// variables, so PATH and DISPLAY stay as they are unless named. A bare name such as
// desktop-file-validate is looked up on PATH.
Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {}) {
  // GLib wants a null-terminated array of mutable pointers. These point straight into argv's
  // strings without copying, so argv must stay untouched until the spawn has returned.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  gchar** envp = g_get_environ();
  for (const auto& pair : environment) {
    const auto eq = pair.find('=');
    // The pair is split at its first '=', so a value may itself contain one, but the name must be
    // followed by one. g_environ_setenv may move the array, so the returned pointer has to replace
    // envp; the old one is no longer valid.
    envp = g_environ_setenv(envp, pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(), TRUE);
  }
  gchar* out = nullptr;
  gchar* err = nullptr;
  Outcome outcome;
  GError* error = nullptr;
  if (g_spawn_sync(nullptr, args.data(), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &outcome.status,
                   &error)) {
    // GLib hands back a wait status, not an exit code: on Linux exit code 1 arrives as 256 and
    // becomes 1 here. Without this step a comparison with 1, as in the uninstall test, would fail.
    outcome.status = WIFEXITED(outcome.status) ? WEXITSTATUS(outcome.status) : -1;
    outcome.out = out ? out : "";
    outcome.err = err ? err : "";
  } else {
    // status still has its initial -1 at this point, because a failed spawn does not fill it in.
    outcome.err = error->message;
    g_error_free(error);
  }
  g_free(out);
  g_free(err);
  g_strfreev(envp);
  return outcome;
}

// A file that cannot be opened gives an empty string rather than an error, so a check that some
// text is absent also holds when the file itself is gone.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Copies a null-terminated C array, so the result outlives the array it came from; the install
// test frees its argv right after this call. A null list, which GIO may return for "none", gives
// an empty vector.
std::vector<std::string> strings(const char* const* list) {
  std::vector<std::string> out;
  for (; list && *list; ++list) out.emplace_back(*list);
  return out;
}

// SetUp builds one bundle with awkward input: a path with a space and a dollar sign, a name with
// an ampersand, schemes that differ in case and action types that collide. velum() then runs a
// command on that bundle, and entryPath() says where its result must appear.
class DesktopInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder lies inside the temporary home, so installing never reaches the entries of
    // the user who runs the tests.
    dataHome = home.path() + "/share";
    bundle = home.path() + "/My Notes $app";  // the Exec key must quote both
    write("My Notes $app/config.xml",
                              R"(<?xml version="1.0"?><widget id="org.example.notes" version="1.0">)"
                              "<name>Notes</name><description>Short notes</description>"
                              R"(<content src="index.html"/></widget>)");
    write("My Notes $app/www/index.html", "<html></html>");
    write("My Notes $app/star.png", "not looked at");
    // The display name differs on purpose from the "Notes" in config.xml, so the test can tell
    // which of the two the entry uses. "notes" and "Notes" are the same scheme in two spellings.
    write("My Notes $app/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>org.example.notes</string>
<key>CFBundleDisplayName</key><string>Notes &amp; Co</string>
<key>CFBundleURLTypes</key><array><dict>
  <key>CFBundleURLSchemes</key><array><string>notes</string><string>Notes</string><string>web+notes</string></array>
</dict></array>
</dict></plist>)");
    // What the app kept when its page set the quick actions.
    svc::QuickActions(dataHome + "/velum/org.example.notes/Library/QuickActions.json")
        .setShortcutItems({{"compose", "New note", "A blank one", 0, std::nullopt},
                           {"a.b", "Dotted", std::nullopt, std::nullopt, std::nullopt},
                           {"a-b", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                           {"tpl", "Template", std::nullopt, std::nullopt, "star.png"}});
  }
  void write(const std::string& relative, const std::string& content) { home.write(relative, content); }
  // Both variables are replaced for the child process alone. XDG_DATA_HOME is what makes the entry
  // land where entryPath() looks.
  Outcome velum(const std::string& command) {
    return run({std::string(VELUM_BINARY_DIR) + "/velum", command, bundle},
               {"HOME=" + home.path(), "XDG_DATA_HOME=" + dataHome});
  }
  // The entry is named after the widget's identifier, not after the bundle folder or the display
  // name.
  std::string entryPath() const { return dataHome + "/applications/org.example.notes.desktop"; }

  vlm::test::TempDir home;
  std::string dataHome;
  std::string bundle;
};

}  // namespace

TEST_F(DesktopInstallTest, EntryIsValidAndListsTheQuickActions) {
  const Outcome installed = velum("install");
  ASSERT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.out, entryPath() + "\n");

  const Outcome validated = run({"desktop-file-validate", entryPath()});
  EXPECT_EQ(validated.status, 0) << validated.out << validated.err << readFile(entryPath());
  EXPECT_EQ(validated.out.find("error"), std::string::npos) << validated.out;

  auto info = adoptGObject(g_desktop_app_info_new_from_filename(entryPath().c_str()));
  ASSERT_NE(info.get(), nullptr) << readFile(entryPath());
  EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info.get())), "Notes & Co");
  EXPECT_STREQ(g_app_info_get_description(G_APP_INFO(info.get())), "Short notes");
  // Three schemes go in and two types come out: "Notes" folds into "notes", while "web+notes"
  // keeps its plus sign.
  EXPECT_EQ(strings(g_app_info_get_supported_types(G_APP_INFO(info.get()))),
            (std::vector<std::string>{"x-scheme-handler/notes", "x-scheme-handler/web+notes"}));

  const auto actions = strings(g_desktop_app_info_list_actions(info.get()));
  // The dot in "a.b" becomes a hyphen, giving "a-b". The next item's type is already "a-b", so it
  // takes the suffix and becomes "a-b-2". The order of the items is kept, which lets names and
  // types below share the index i.
  ASSERT_EQ(actions, (std::vector<std::string>{"compose", "a-b", "a-b-2", "tpl"}));
  // The third item was stored without a title, so its type "a-b" serves as the name.
  const std::vector<std::string> names = {"New note", "Dotted", "a-b", "Template"};
  const std::vector<std::string> types = {"compose", "a.b", "a-b", "tpl"};
  // GIO's desktop app info gives an action's name but not its Exec or Icon, so the same file is
  // also read as a plain key file.
  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(file, entryPath().c_str(), G_KEY_FILE_NONE, nullptr));
  for (std::size_t i = 0; i < actions.size(); ++i) {
    vlm::linux_backend::GCharPtr name(g_desktop_app_info_get_action_name(info.get(), actions[i].c_str()));
    EXPECT_STREQ(name.get(), names[i].c_str());
    // The action's command line, unquoted as launchers do, is velum run BUNDLE --action TYPE.
    const std::string group = "Desktop Action " + actions[i];
    vlm::linux_backend::GCharPtr exec(g_key_file_get_string(file, group.c_str(), "Exec", nullptr));
    ASSERT_NE(exec.get(), nullptr);
    gchar** argv = nullptr;
    // Two layers of escaping are undone: the key file read has resolved the backslashes, and this
    // resolves the shell-like quotes. The bundle path with its space and dollar sign must come
    // back as one word, which the count of five confirms.
    ASSERT_TRUE(g_shell_parse_argv(exec.get(), nullptr, &argv, nullptr)) << exec.get();
    const auto words = strings(argv);
    g_strfreev(argv);
    ASSERT_EQ(words.size(), 5u) << exec.get();
    // Compares the files rather than the text, so a path that reaches the same binary through a
    // symbolic link is accepted.
    EXPECT_TRUE(fs::equivalent(words[0], std::string(VELUM_BINARY_DIR) + "/velum")) << words[0];
    EXPECT_EQ(std::vector<std::string>(words.begin() + 1, words.end()),
              (std::vector<std::string>{"run", bundle, "--action", types[i]}));
  }
  // The compose item names no image file and gets an icon name from the theme. The tpl item's
  // "star.png" is relative to the bundle and must be written as an absolute path, since a launcher
  // knows nothing of the bundle folder.
  vlm::linux_backend::GCharPtr composeIcon(g_key_file_get_string(file, "Desktop Action compose", "Icon", nullptr));
  EXPECT_STREQ(composeIcon.get(), "document-new");
  vlm::linux_backend::GCharPtr templateIcon(g_key_file_get_string(file, "Desktop Action tpl", "Icon", nullptr));
  EXPECT_STREQ(templateIcon.get(), (bundle + "/star.png").c_str());
  g_key_file_free(file);

  // The main command line opens a URL given to it.
  EXPECT_NE(std::string(g_app_info_get_commandline(G_APP_INFO(info.get()))).find(" %u"), std::string::npos);
  // update-desktop-database made the scheme handlers known.
  EXPECT_NE(readFile(dataHome + "/applications/mimeinfo.cache").find("x-scheme-handler/notes=org.example.notes.desktop"),
            std::string::npos);
}

TEST_F(DesktopInstallTest, UninstallRemovesTheEntry) {
  ASSERT_EQ(velum("install").status, 0);
  const Outcome removed = velum("uninstall");
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(fs::exists(entryPath()));
  // This also holds when the cache file has been removed, as readFile then returns an empty
  // string.
  EXPECT_EQ(readFile(dataHome + "/applications/mimeinfo.cache").find("org.example.notes"), std::string::npos);
  // A repeated uninstall is reported as a failure with a message on stderr, not passed over in
  // silence.
  const Outcome again = velum("uninstall");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("not installed"), std::string::npos) << again.err;
}
