#include "app/CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

const char* const kUsage =
    "usage: velum run [BUNDLE] [--headless] [--screenshot FILE] [--quit-after SECONDS]\n"
    "                 [--data-dir DIR] [--device sim|linux] [--scenario FILE] [--log FILE]\n";

std::variant<RunOptions, UsageError, HelpRequest> parseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError{"missing command (expected 'run')"};
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") return HelpRequest{};
  if (args[0] != "run") return UsageError{"unknown command '" + args[0] + "' (expected 'run')"};

  RunOptions options;
  bool haveBundle = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](const char* what) -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      (void)what;
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") return HelpRequest{};
    if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--screenshot" || arg == "--data-dir" || arg == "--log" || arg == "--device" ||
               arg == "--quit-after" || arg == "--scenario") {
      auto v = value(arg.c_str());
      if (!v || v->empty()) return UsageError{arg + " needs a value"};
      if (arg == "--screenshot") options.screenshot = *v;
      else if (arg == "--data-dir") options.dataDir = *v;
      else if (arg == "--log") options.logFile = *v;
      else if (arg == "--scenario") options.scenario = *v;
      else if (arg == "--device") {
        if (*v != "sim" && *v != "linux") return UsageError{"--device must be 'sim' or 'linux', not '" + *v + "'"};
        options.device = *v;
      } else {
        char* end = nullptr;
        errno = 0;
        const double seconds = std::strtod(v->c_str(), &end);
        if (errno != 0 || end == v->c_str() || *end != '\0' || !std::isfinite(seconds) || seconds < 0) {
          return UsageError{"--quit-after needs a number of seconds, not '" + *v + "'"};
        }
        options.quitAfterSeconds = seconds;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return UsageError{"unknown option '" + arg + "'"};
    } else if (haveBundle) {
      return UsageError{"more than one bundle given ('" + options.bundle + "' and '" + arg + "')"};
    } else {
      options.bundle = arg;
      haveBundle = true;
    }
  }
  if (options.scenario && options.device != "sim") return UsageError{"--scenario needs --device sim"};
  return options;
}
