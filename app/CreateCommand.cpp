/*
 * Creates a new app folder from the shell's template. runCreateCommand checks the target, settles
 * the identifier and name and finds the template and both scripts before it writes anything, so a
 * request refused up to then leaves the disk unchanged. Template files are copied with @ID@ and
 * @NAME@ filled in, and the two scripts are added under www as they are. Errors go through fail,
 * which returns the exit code: 2 for input the user can correct, 1 for missing shell files or
 * failed writes.
 */
#include "app/CreateCommand.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/ShellFiles.h"
#include "platform/runtime/Text.h"

namespace fs = std::filesystem;

namespace {

int fail(int code, const std::string& message) {
  std::cerr << "velum create: " << message << "\n";
  return code;
}

// Accepts ASCII only and does not depend on the locale, unlike std::isalpha.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// org.example.<folder name>, keeping the folder name's letters and digits.
std::string defaultIdentifier(const std::string& folderName) {
  std::string label;
  for (char c : vlm::asciiLowercase(folderName))
    if (isLetter(c) || isDigit(c)) label += c;
  // "My App 2" becomes "myapp2" and "2048" becomes "app2048"; a name without usable characters
  // gives "app". The label thus starts with a letter, as isReverseDNSIdentifier demands.
  if (label.empty() || !isLetter(label[0])) label = "app" + label;
  return "org.example." + label;
}

std::string escapeMarkup(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains from is not
  // expanded again. from must not be empty, or the loop would never end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool copyTemplateFile(const fs::path& from, const fs::path& to, const std::string& identifier,
                      const std::string& name) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  std::ofstream out(to, std::ios::binary);
  // The name goes in last, so an "@ID@" inside it stays literal. It is escaped for markup; the
  // identifier needs no escaping, as its permitted characters include no markup ones.
  out << replaceAll(replaceAll(text.str(), "@ID@", identifier), "@NAME@", escapeMarkup(name));
  return static_cast<bool>(out.flush());
}

}  // namespace

bool isReverseDNSIdentifier(const std::string& identifier) {
  if (identifier.empty() || identifier.size() > 255) return false;
  int labels = 0;
  std::size_t start = 0;
  // The comparison includes the end so that a trailing dot yields one more, empty label:
  // "org.example." is refused. Without such a dot, start ends at size + 1.
  while (start <= identifier.size()) {
    std::size_t end = identifier.find('.', start);
    if (end == std::string::npos) end = identifier.size();
    const std::string label = identifier.substr(start, end - start);
    if (label.empty() || !isLetter(label[0])) return false;
    for (char c : label)
      if (!isLetter(c) && !isDigit(c) && c != '-' && c != '_') return false;
    ++labels;
    start = end + 1;
  }
  return labels >= 2;
}

int runCreateCommand(const CreateOptions& options) {
  std::error_code ec;
  const fs::path directory = fs::absolute(options.directory, ec);
  if (fs::exists(directory, ec)) {
    if (!fs::is_directory(directory, ec)) return fail(2, directory.string() + " exists and is not a folder");
    if (!fs::is_empty(directory, ec)) return fail(2, directory.string() + " is not empty; give a new or empty folder");
  }
  // A path with a trailing slash has an empty filename, so "/tmp/shop/" takes "shop" from its
  // parent path.
  const std::string folderName = directory.filename().empty() ? directory.parent_path().filename().string()
                                                              : directory.filename().string();
  const std::string identifier = options.identifier.value_or(defaultIdentifier(folderName));
  if (!isReverseDNSIdentifier(identifier))
    return fail(2, "'" + identifier + "' is not a reverse-DNS identifier (like org.example.myapp)");
  const std::string name = options.name.value_or(folderName);

  const auto templateDir = findShellFile("app/templates/app", "templates/app");
  const auto velumJs = findShellFile("js/velum.js", "velum.js");
  const auto testJs = findShellFile("js/test.js", "test.js");
  if (!templateDir || !velumJs || !testJs)
    return fail(1, "the shell's app template, velum.js or test.js is not installed");

  fs::create_directories(directory, ec);
  if (ec) return fail(1, "cannot create " + directory.string() + ": " + ec.message());
  for (const auto& entry : fs::recursive_directory_iterator(*templateDir)) {
    const fs::path target = directory / fs::relative(entry.path(), *templateDir);
    if (entry.is_directory()) {
      fs::create_directories(target, ec);
    } else if (!copyTemplateFile(entry.path(), target, identifier, name)) {
      return fail(1, "cannot write " + target.string());
    }
    if (ec) return fail(1, "cannot create " + target.string() + ": " + ec.message());
  }
  for (const auto& [script, name] : {std::pair{*velumJs, "velum.js"}, std::pair{*testJs, "test.js"}}) {
    // Without options copy_file fails if the target exists, so the template must not bring these
    // scripts itself. It does have to bring the www folder, which is not created separately.
    fs::copy_file(script, directory / "www" / name, ec);
    if (ec) return fail(1, "cannot write " + (directory / "www" / name).string() + ": " + ec.message());
  }
  std::cout << "velum: created " << name << " (" << identifier << ") in " << directory.string() << "\n"
            << "run it with: velum run " << options.directory << "\n";
  return 0;
}
