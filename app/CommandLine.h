#pragma once
// The `velum` command line.
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct RunOptions {
  std::string bundle;  // empty: the demo bundle
  bool headless = false;
  std::optional<std::string> screenshot;
  std::optional<double> quitAfterSeconds;
  std::optional<std::string> dataDir;
  std::string device = "linux";  // "linux" or "sim"
  std::optional<std::string> logFile;
  std::optional<std::string> scenario;  // the simulated device's script (--device sim)
  bool watch = false;                   // reload the page when a file under www/ changes
  bool automation = false;              // a WebDriver may drive the web views (config.xml must allow it)
  // `velum test`: the page to run instead of the start page, and where its results go.
  struct Test {
    std::string page = "test.html";  // under www/
    double timeoutSeconds = 60;
    std::optional<std::string> junit;  // JUnit XML report
  };
  std::optional<Test> test;
  // A quick action the user picked (`--action TYPE`) and a URL the app is
  // asked to open (a second word that is an absolute URL): handed to the app
  // already running with the same data directory, else to this one once launched.
  std::optional<std::string> action;
  std::optional<std::string> url;
};

// `velum create DIR [--id ID] [--name NAME]`
struct CreateOptions {
  std::string directory;
  std::optional<std::string> identifier;  // default: org.example.<folder name>
  std::optional<std::string> name;        // default: the folder's name
};

// `velum package BUNDLE --deb [--output DIR]`
struct PackageOptions {
  std::string bundle;
  std::string outputDirectory = ".";
};

// `velum install BUNDLE` and `velum uninstall BUNDLE`
struct InstallOptions {
  std::string bundle;
  bool uninstall = false;
};

// `velum sim [BUNDLE | --data-dir DIR] VERB [ARG...]`
struct SimOptions {
  std::string bundle;  // empty: the demo bundle
  std::optional<std::string> dataDir;
  std::string verb;
  std::vector<std::string> args;
};

// `velum webdriver [BUNDLE] [--port N]`
struct WebDriverOptions {
  std::string bundle;  // what new sessions run; empty: the demo bundle
  int port = 4444;
};

struct UsageError {
  std::string reason;  // one line
};

struct HelpRequest {
  bool sim = false;  // `velum sim --help`
};

// `velum test [BUNDLE] [--page PAGE] [--timeout S] [--junit FILE] [--scenario FILE]
// [--data-dir DIR] [--log FILE]` parses into RunOptions with `test` set: a
// headless run on the simulated device.

// Parses the arguments after the program name.
using ParsedCommandLine =
    std::variant<RunOptions, SimOptions, CreateOptions, PackageOptions, WebDriverOptions, InstallOptions, UsageError,
                 HelpRequest>;
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);

extern const char* const kUsage;
// `velum sim --help`: the command and every verb with its arguments.
std::string simUsage();
