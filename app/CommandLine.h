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
};

// `velum sim [BUNDLE | --data-dir DIR] VERB [ARG...]`
struct SimOptions {
  std::string bundle;  // empty: the demo bundle
  std::optional<std::string> dataDir;
  std::string verb;
  std::vector<std::string> args;
};

struct UsageError {
  std::string reason;  // one line
};

struct HelpRequest {
  bool sim = false;  // `velum sim --help`
};

// Parses the arguments after the program name.
std::variant<RunOptions, SimOptions, UsageError, HelpRequest> parseCommandLine(const std::vector<std::string>& args);

extern const char* const kUsage;
// `velum sim --help`: the command and every verb with its arguments.
std::string simUsage();
