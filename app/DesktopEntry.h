#pragma once
// The freedesktop.org desktop entry of an installed app: what menus and
// launchers show. `velum package` writes it into the package; an installing
// command writes the same file into the user's applications folder.
#include <string>

struct DesktopEntry {
  std::string name;     // Name=
  std::string comment;  // Comment=
  std::string exec;     // Exec=, already quoted for the Exec key of the freedesktop desktop entry format
  std::string icon;     // Icon=: an icon theme name or an absolute path
};

// The file's text (freedesktop desktop entry format 1.5; strings escaped).
std::string desktopEntryText(const DesktopEntry& entry);

// Writes the text to `path`; false when it cannot be written.
bool writeDesktopEntry(const std::string& path, const DesktopEntry& entry);
