/*
 * Packs a bundle into a Debian package. runPackageCommand reads and checks config.xml, has
 * stageFiles lay out the installed tree in a temporary folder, adds the control file, runs
 * dpkg-deb over the result and removes the folder again. Failures travel up as false or an empty
 * optional with a message in `error`, which runPackageCommand prints once. The config reader, the
 * icon lookup and runTool also serve the install command.
 */
#include "app/PackageCommand.h"

#include <glib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/CreateCommand.h"
#include "app/DesktopEntry.h"
#include "app/ShellFiles.h"
#include "platform/linux/GObjectPtr.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/XMLParser.h"

namespace fs = std::filesystem;
using vlm::linux_backend::GCharPtr;
using vlm::linux_backend::GErrorHolder;

namespace {

// Stands in when config.xml lacks the author's name or email, because the Maintainer field needs
// both.
constexpr const char* kPlaceholderMaintainer = "Unknown <unknown@example.org>";

// Collects the package's facts while the parser walks config.xml. Depth decides what counts: the
// root widget is at 1 and its direct children at 2, so a "name" nested deeper is not taken for the
// app's name. Attributes are read at the start tag, text at the end tag.
class ConfigReader : public vlm::XMLParserDelegate {
 public:
  AppPackageInfo info;

  void didStartElement(const std::string& element, const vlm::XMLAttributes& attributes) override {
    // Drops the text gathered so far, such as the white space between two elements, so it does not
    // end up in the next value.
    text_.clear();
    ++depth_;
    auto attribute = [&](const char* key) {
      auto it = attributes.find(key);
      return it == attributes.end() ? std::string() : it->second;
    };
    if (depth_ == 1 && element == "widget") {
      info.identifier = attribute("id");
      info.version = attribute("version");
    } else if (depth_ == 2 && element == "author") {
      info.authorEmail = attribute("email");
    } else if (depth_ == 2 && element == "icon" && info.icon.empty()) {
      info.icon = attribute("src");
    }
  }
  void foundCharacters(std::string_view text) override { text_ += text; }
  void didEndElement(const std::string& element) override {
    // Compares the depth before lowering it, so the count goes down for every end tag, even when
    // the function returns here.
    if (depth_-- != 2) return;
    if (element == "name") info.name = collapse(text_);
    else if (element == "description") info.description = collapse(text_);
    else if (element == "author") info.author = collapse(text_);
  }

 private:
  // Trims the text and turns each run of white space into one space, so "  My\n  App " becomes "My
  // App". The control file relies on this: a line break inside a value would start a new field.
  static std::string collapse(const std::string& text) {
    std::string out;
    for (char c : text) {
      const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
      if (space && (out.empty() || out.back() == ' ')) continue;
      out += space ? ' ' : c;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

  int depth_ = 0;
  std::string text_;
};

// Accepts a digit followed by letters, digits and . + ~ -, not ending in '-': 1.0.0 and 1.0-2
// pass, v1 and 1.0- do not. An epoch such as 1:1.0 is refused as well. The version also becomes
// part of the .deb file's name, so '/' must stay out.
bool isValidDebianVersion(const std::string& version) {
  if (version.empty() || !g_ascii_isdigit(version[0])) return false;
  for (char c : version)
    if (!g_ascii_isalnum(c) && c != '.' && c != '+' && c != '~' && c != '-') return false;
  return version.back() != '-';
}

// Always returns false, so a caller can set the message and leave in one statement.
bool failWith(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

int fail(const std::string& message) {
  std::cerr << "velum package: " << message << "\n";
  return 1;
}

// Replaces the file's contents and sets its mode explicitly, so the umask has no say in what the
// package holds. The flush brings buffered write errors to light before success is reported.
bool writeFile(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) return false;
  out.close();
  std::error_code ec;
  fs::permissions(path, mode, ec);
  return !ec;
}

}  // namespace

// Runs a program found on PATH and waits for it. No shell is involved, so arguments with spaces
// need no quoting. `argv` must not be empty: its first item is the program and the prefix of the
// error messages. The program's standard output is captured and discarded.
bool runTool(const std::vector<std::string>& argv, std::string& error) {
  std::vector<char*> args;
  // GLib wants a null-terminated array of non-const pointers; these borrow the strings of `argv`,
  // which outlive the call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GErrorHolder spawnError;
  const bool spawned = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                                    &status, spawnError.out());
  // Both buffers are owned from here on, so each return below frees them.
  GCharPtr outOwner(out), errOwner(err);
  if (!spawned) {
    error = argv[0] + ": " + spawnError.message();
    return false;
  }
  GErrorHolder exitError;
  if (!g_spawn_check_wait_status(status, exitError.out())) {
    // The tool's own stderr says more than the exit status, which is used only when stderr is
    // empty; trailing newlines are then cut to fit a one-line message.
    error = argv[0] + " failed: " + (err && *err ? std::string(err) : exitError.message());
    while (!error.empty() && error.back() == '\n') error.pop_back();
    return false;
  }
  return true;
}

namespace {

// The bundle's files with symbolic links resolved (a bundle may link velum.js
// from elsewhere), without hidden files; files 0644 and folders 0755.
bool copyBundle(const fs::path& from, const fs::path& to, std::string& error) {
  std::error_code ec;
  fs::create_directories(to, ec);
  fs::permissions(to, fs::perms(0755), ec);
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    const std::string name = entry.path().filename().string();
    // Skips hidden folders along with all they contain, not just hidden files.
    if (name.empty() || name[0] == '.') continue;
    const fs::path target = to / name;
    // The entry's type is that of a link's target, so a linked folder is copied as a real one.
    // Anything that is neither folder nor regular file is left out.
    if (entry.is_directory()) {
      if (!copyBundle(entry.path(), target, error)) return false;
    } else if (entry.is_regular_file()) {
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
      if (!ec) fs::permissions(target, fs::perms(0644), ec);
    }
    if (ec) return failWith(error, "cannot copy " + entry.path().string() + ": " + ec.message());
  }
  // When the folder cannot be opened the loop body does not run at all, so the error is checked
  // here.
  if (ec) return failWith(error, "cannot read " + from.string() + ": " + ec.message());
  return true;
}

// The first line is the short summary; the long text follows on a line starting with a space,
// which marks it as a continuation of the same field.
std::string controlDescription(const AppPackageInfo& info) {
  std::string text = "Description: " + info.name + " (web application)\n";
  const std::string body = info.description.empty() ? info.name + ", a web application that runs in Velum."
                                                     : info.description;
  text += " " + body + "\n";
  return text;
}

std::string maintainer(const AppPackageInfo& info) {
  if (info.author.empty() || info.authorEmail.empty()) return kPlaceholderMaintainer;
  return info.author + " <" + info.authorEmail + ">";
}

// The date in the changelog's form, in UTC: 0 seconds gives "Thu, 01 Jan 1970 00:00:00 +0000".
// SOURCE_DATE_EPOCH replaces the clock so that repeated builds can carry the same date. The names
// come from fixed tables because they must stay English in any locale.
std::string changelogDate() {
  std::time_t now = std::time(nullptr);
  if (const char* fixed = g_getenv("SOURCE_DATE_EPOCH")) now = static_cast<std::time_t>(g_ascii_strtoll(fixed, nullptr, 10));
  std::tm utc{};
  gmtime_r(&now, &utc);
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday], utc.tm_mday,
                months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

// Adds up the file sizes and rounds the total up to whole KiB: 1024 bytes give 1, 1025 give 2.
std::uintmax_t installedKilobytes(const fs::path& root) {
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec))
    if (entry.is_regular_file(ec)) bytes += entry.file_size(ec);
  return (bytes + 1023) / 1024;
}

// Fills the staging tree: everything but DEBIAN/.
bool stageFiles(const fs::path& bundle, const AppPackageInfo& info, const std::string& package, const fs::path& root,
                std::string& error) {
  std::error_code ec;
  for (const char* dir : {"usr/bin", "usr/share/applications", "usr/share/pixmaps"}) {
    fs::create_directories(root / dir, ec);
  }
  const fs::path doc = root / "usr/share/doc" / package;
  fs::create_directories(doc, ec);
  if (ec) return failWith(error, "cannot create the staging tree: " + ec.message());
  // The folder is named after the identifier, and the launcher below runs that same path.
  if (!copyBundle(bundle, root / "usr/share" / info.identifier, error)) return false;

  const std::string launcher = "/usr/bin/" + package;
  // The identifier can stand unquoted in the script because a reverse-DNS name has no character
  // special to the shell. "$@" passes on whatever the launcher is given, and exec replaces the
  // shell with velum.
  if (!writeFile(root / ("usr/bin/" + package),
                 "#!/bin/sh\n# Runs " + info.name + " in the Velum shell.\nexec velum run /usr/share/" +
                     info.identifier + " \"$@\"\n",
                 fs::perms(0755)))
    return failWith(error, "cannot write the launcher");

  // The bundle's own icon when config.xml names one that exists, else the shell's default.
  const std::optional<std::string> icon = appIconPath(bundle.string(), info);
  if (!icon) return failWith(error, "no icon: config.xml names none and the shell's default is not installed");
  // A bundle's Logo.PNG is installed as <identifier>.png, so the lookup by icon name finds a
  // lower-case extension.
  const std::string iconExtension = vlm::asciiLowercase(fs::path(*icon).extension().string());
  const fs::path iconTarget = root / ("usr/share/pixmaps/" + info.identifier + iconExtension);
  fs::copy_file(*icon, iconTarget, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::permissions(iconTarget, fs::perms(0644), ec);
  if (ec) return failWith(error, "cannot copy the icon " + *icon + ": " + ec.message());

  // The icon is given by name, without folder or extension, and resolves to the file just put in
  // pixmaps. The launcher path needs no Exec quoting, since a package name has only letters,
  // digits and '-'.
  const DesktopEntry entry{info.name, info.description, launcher, info.identifier, {}, {}};
  if (!writeDesktopEntry((root / ("usr/share/applications/" + info.identifier + ".desktop")).string(), entry))
    return failWith(error, "cannot write the desktop entry");
  fs::permissions(root / ("usr/share/applications/" + info.identifier + ".desktop"), fs::perms(0644), ec);

  const std::string who = maintainer(info);
  // The year is cut out of the changelog date: in "Thu, 01 Jan 1970" it starts at offset 12.
  if (!writeFile(doc / "copyright",
                 "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nUpstream-Name: " +
                     info.name + "\n\nFiles: *\nCopyright: " + changelogDate().substr(12, 4) + " " + who + "\nLicense: custom\n The copyright holder of " +
                     info.name + " grants no license beyond what the law allows.\n"))
    return failWith(error, "cannot write the copyright file");
  // A version without a Debian revision is a native package, whose changelog
  // is changelog.gz; otherwise it is changelog.Debian.gz.
  const fs::path changelog =
      doc / (info.version.find('-') == std::string::npos ? "changelog" : "changelog.Debian");
  // The layout is fixed by the changelog format: one space before the two dashes, two spaces
  // between maintainer and date.
  if (!writeFile(changelog, package + " (" + info.version + ") unstable; urgency=medium\n\n  * Packaged by velum package.\n\n -- " +
                                who + "  " + changelogDate() + "\n"))
    return failWith(error, "cannot write the changelog");
  // gzip replaces the file with its .gz. The n flag leaves the name and time out of the header, so
  // equal input gives equal output.
  if (!runTool({"gzip", "-9nf", changelog.string()}, error)) return false;

  // Folders made by create_directories follow the umask; a package wants 0755.
  for (const auto& entry : fs::recursive_directory_iterator(root, ec))
    if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0755), ec);
  // The iterator visits only what lies below the root, so the root needs its own call.
  fs::permissions(root, fs::perms(0755), ec);
  return true;
}

}  // namespace

// Reads config.xml without judging the values: identifier and version may be empty or malformed. A
// missing name is replaced by the identifier.
std::optional<AppPackageInfo> readAppConfig(const std::string& bundlePath, std::string& error) {
  const std::string path = (fs::path(bundlePath) / "config.xml").string();
  ConfigReader reader;
  if (!vlm::XMLParser::parseFile(path, reader)) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  if (reader.info.name.empty()) reader.info.name = reader.info.identifier;
  return reader.info;
}

// The strict form for packaging, which also demands a reverse-DNS identifier and a usable version.
// `error` must be empty on entry, because any text in it afterwards counts as failure.
std::optional<AppPackageInfo> readAppPackageInfo(const std::string& bundlePath, std::string& error) {
  auto info = readAppConfig(bundlePath, error);
  if (!info) return std::nullopt;
  const std::string path = (fs::path(bundlePath) / "config.xml").string();
  if (!isReverseDNSIdentifier(info->identifier))
    error = path + ": the widget id '" + info->identifier + "' is not a reverse-DNS identifier";
  else if (!isValidDebianVersion(info->version))
    error = path + ": the widget version '" + info->version + "' is not a package version (like 1.0.0)";
  if (!error.empty()) return std::nullopt;
  return info;
}

// Looks for the configured icon under www/ first, then in the bundle folder. A path with "..", a
// missing file or no icon at all falls through to the shell's default.
std::optional<std::string> appIconPath(const std::string& bundlePath, const AppPackageInfo& info) {
  const fs::path bundle(bundlePath);
  std::error_code ec;
  if (!info.icon.empty() && info.icon.find("..") == std::string::npos) {
    for (const fs::path& candidate : {bundle / "www" / info.icon, bundle / info.icon})
      if (fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return findShellFile("app/templates/icon.svg", "templates/icon.svg");
}

// Turns the app's name into lower-case letters and digits, with one '-' for each run of other
// characters and none at either end: "My App 2!" gives my-app-2. Debian names need at least two
// characters, so a name such as "X", or one without ASCII letters or digits, gives way to the
// identifier: org.example.app becomes org-example-app.
std::string debianPackageName(const AppPackageInfo& info) {
  auto slug = [](const std::string& text) {
    std::string out;
    for (char c : vlm::asciiLowercase(text)) {
      if (g_ascii_isalnum(c)) out += c;
      else if (!out.empty() && out.back() != '-') out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
  };
  std::string name = slug(info.name);
  return name.size() >= 2 ? name : slug(info.identifier);
}

int runPackageCommand(const PackageOptions& options) {
  std::error_code ec;
  const fs::path bundle = fs::absolute(options.bundle, ec);
  if (!fs::is_directory(bundle / "www", ec)) return fail("not a bundle (no www/ folder): " + bundle.string());
  std::string error;
  const auto info = readAppPackageInfo(bundle.string(), error);
  if (!info) return fail(error);
  const std::string package = debianPackageName(*info);

  const fs::path output = fs::absolute(options.outputDirectory, ec);
  fs::create_directories(output, ec);
  if (!fs::is_directory(output, ec)) return fail("cannot create the output folder " + output.string());
  GErrorHolder tmpError;
  GCharPtr staging(g_dir_make_tmp("velum-package-XXXXXX", tmpError.out()));
  if (!staging) return fail("cannot make a staging folder: " + tmpError.message());
  // The tree sits one level down, so it can have mode 0755 while the temporary folder around it
  // stays private to the user.
  const fs::path root = fs::path(staging.get()) / "root";

  // From here to remove_all a failure only clears `built`; an early return would leave the staging
  // folder behind.
  bool built = stageFiles(bundle, *info, package, root, error);
  if (built) {
    fs::create_directories(root / "DEBIAN", ec);
    fs::permissions(root / "DEBIAN", fs::perms(0755), ec);
    // The size is measured before the control file exists, so it covers only the files to be
    // installed.
    const std::string control = "Package: " + package + "\nVersion: " + info->version +
                                "\nArchitecture: all\nMaintainer: " + maintainer(*info) +
                                "\nInstalled-Size: " + std::to_string(installedKilobytes(root)) +
                                "\nDepends: velum\nSection: web\nPriority: optional\n" + controlDescription(*info);
    if (!writeFile(root / "DEBIAN" / "control", control)) built = failWith(error, "cannot write DEBIAN/control");
  }
  const fs::path deb = output / (package + "_" + info->version + "_all.deb");
  // --root-owner-group records root as the owner of every file, so the command does not have to
  // run as root.
  if (built) built = runTool({"dpkg-deb", "--build", "--root-owner-group", root.string(), deb.string()}, error);
  fs::remove_all(staging.get(), ec);
  if (!built) return fail(error);
  std::cout << deb.string() << "\n";
  return 0;
}
