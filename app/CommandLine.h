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

struct UsageError {
  std::string reason;  // one line
};

struct HelpRequest {};

// Parses the arguments after the program name.
std::variant<RunOptions, UsageError, HelpRequest> parseCommandLine(const std::vector<std::string>& args);

extern const char* const kUsage;
