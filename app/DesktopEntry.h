#pragma once
// The freedesktop.org desktop entry of an installed app: what menus and
// launchers show. `velum package` writes it into the package; `velum install`
// writes it into the user's applications folder, with the app's quick
// actions as desktop actions and its URL schemes as x-scheme-handler types.
#include <string>
#include <vector>

// A [Desktop Action ID] group: one entry of the launcher's menu for the app.
struct DesktopAction {
  std::string id;    // letters, digits and '-' (desktopActionId)
  std::string name;  // Name=
  std::string exec;  // Exec=, as desktopExec makes it
  std::string icon;  // Icon=, may be empty
};

struct DesktopEntry {
  std::string name;     // Name=
  std::string comment;  // Comment=
  std::string exec;     // Exec=, already quoted for the Exec key of the freedesktop desktop entry format
  std::string icon;     // Icon=: an icon theme name or an absolute path
  std::vector<std::string> mimeTypes;  // MimeType=
  std::vector<DesktopAction> actions;  // Actions= and their groups, in order
};

// The file's text (freedesktop desktop entry format 1.4; strings escaped).
std::string desktopEntryText(const DesktopEntry& entry);

// Writes the text to `path`; false when it cannot be written.
bool writeDesktopEntry(const std::string& path, const DesktopEntry& entry);

// The value of an Exec key that runs `argv`, as written into the file: each
// argument quoted where the format reserves one of its characters, '%'
// doubled, then escaped as a string value. `fieldCode` (such as "%u") is
// appended as an argument of its own when not empty.
std::string desktopExec(const std::vector<std::string>& argv, const std::string& fieldCode = "");

// An action identifier made from a quick action's type: letters and digits
// kept, every other character written as '-'; "action" when nothing is left.
std::string desktopActionId(const std::string& type);
