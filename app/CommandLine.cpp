/*
 * Parses the words after the program name into one options struct per command, or into a
 * UsageError or HelpRequest. parseCommandLine picks the command from args[0] and hands most
 * commands to a parser of their own, while run and test share the loop in its body. Each parser
 * walks the words from index 1 and returns at the first one it cannot accept; required parts and
 * conflicting combinations are checked after the loop. No command is carried out here, but the
 * file system is consulted to tell verbs from folders and URLs from paths.
 */
#include "app/CommandLine.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "platform/sim/SimControl.h"

const char* const kUsage =
    "usage: velum run [BUNDLE] [--headless] [--screenshot FILE] [--quit-after SECONDS]\n"
    "                 [--data-dir DIR] [--device sim|linux] [--scenario FILE] [--log FILE] [--watch]\n"
    "                 [--automation] [--action TYPE] [URL]\n"
    "       velum test [BUNDLE] [--page PAGE] [--timeout SECONDS] [--junit FILE] [--scenario FILE]\n"
    "                  [--data-dir DIR] [--log FILE]\n"
    "       velum webdriver [BUNDLE] [--port N]\n"
    "       velum create DIR [--id ID] [--name NAME]\n"
    "       velum package BUNDLE --deb [--output DIR]\n"
    "       velum install BUNDLE | velum uninstall BUNDLE   (the user's desktop entry of the app)\n"
    "       velum sim [BUNDLE | --data-dir DIR] VERB [ARG...]   (velum sim --help lists the verbs)\n";

std::string simUsage() {
  std::string text =
      "usage: velum sim [BUNDLE | --data-dir DIR] VERB [ARG...]\n"
      "Sends VERB to the app that `velum run --device sim` runs with that data directory\n"
      "(default: the bundle's own, $XDG_DATA_HOME/velum/<bundle id>; BUNDLE defaults to examples/demo).\n"
      "Exit status: 0 accepted, 1 no app running there or the app refused, 2 usage error.\n\nverbs:\n";
  // The list comes from the simulator's own verb table, so a verb added there appears in the help
  // without a change here.
  for (const auto& verb : vlm::sim::controlVerbs()) {
    std::string line = std::string("  ") + verb.name;
    for (const auto& argument : verb.arguments) {
      std::string name = argument.name;
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // An option called file is shown as "--file FILE" and a positional argument as "FILE";
      // brackets go around either when it is not required.
      if (argument.option) name = "--" + std::string(argument.name) + " " + name;
      line += argument.required ? " " + name : " [" + name + "]";
    }
    // Help texts start at column 28: a line of 10 characters is padded with 18 spaces, while one
    // of 28 or more gets two spaces so that the words do not run together.
    if (line.size() < 28) line.resize(28, ' ');
    else line += "  ";
    text += line + verb.help + "\n";
  }
  return text;
}

namespace {

// A finite, non-negative number of seconds.
std::optional<double> parseSeconds(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text.c_str(), &end);
  // The tests cover different failures: errno a value out of range, end at the start no number at
  // all, and *end trailing text, so "5s" stops at the "s" and is refused. strtod also accepts
  // "inf" and "nan", which isfinite turns away.
  if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds < 0) return std::nullopt;
  return seconds;
}

ParsedCommandLine parseSim(const std::vector<std::string>& args) {
  SimOptions options;
  // The index outlives the loop because it marks the verb after the break; the words behind it
  // become the verb's arguments without being interpreted here, even if they start with a dash.
  std::size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return HelpRequest{true};
    if (arg == "--data-dir") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return UsageError{"--data-dir needs a value"};
      options.dataDir = args[++i];
      continue;
    }
    if (!arg.empty() && arg[0] == '-') return UsageError{"unknown option '" + arg + "'"};
    // The first word is the verb unless it names a folder (a bundle).
    const bool isVerb = vlm::sim::findControlVerb(arg) && !std::filesystem::is_directory(arg);
    // Once a bundle is set, the next word is the verb even if the table does not know it. So "sim
    // demo foo" gives bundle demo and verb foo, while "sim foo" takes an unknown foo as the bundle
    // and then fails for lack of a verb.
    if (isVerb || !options.bundle.empty()) {
      options.verb = arg;
      break;
    }
    options.bundle = arg;
  }
  // This also covers a loop that ran to its end, where i equals args.size(); the assign below
  // would then start beyond the last element.
  if (options.verb.empty()) return UsageError{"sim needs a verb (see velum sim --help)"};
  if (!options.bundle.empty() && options.dataDir)
    return UsageError{"give either a bundle or --data-dir, not both"};
  options.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  return options;
}

ParsedCommandLine parseCreate(const std::vector<std::string>& args) {
  CreateOptions options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return HelpRequest{};
    if (arg == "--id" || arg == "--name") {
      // An empty value is refused, but one that starts with a dash is taken as it stands. The
      // increment below steps over the value so that the loop does not read it as a folder.
      if (i + 1 >= args.size() || args[i + 1].empty()) return UsageError{arg + " needs a value"};
      (arg == "--id" ? options.identifier : options.name) = args[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return UsageError{"unknown option '" + arg + "'"};
    } else if (!options.directory.empty()) {
      return UsageError{"more than one folder given ('" + options.directory + "' and '" + arg + "')"};
    } else {
      options.directory = arg;
    }
  }
  if (options.directory.empty()) return UsageError{"velum create needs the folder of the new app"};
  return options;
}

ParsedCommandLine parsePackage(const std::vector<std::string>& args) {
  PackageOptions options;
  // PackageOptions has no field for the format, so this flag only records that --deb was given.
  bool deb = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return HelpRequest{};
    if (arg == "--deb") {
      deb = true;
    } else if (arg == "--output") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return UsageError{"--output needs a value"};
      options.outputDirectory = args[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return UsageError{"unknown option '" + arg + "'"};
    } else if (!options.bundle.empty()) {
      return UsageError{"more than one bundle given ('" + options.bundle + "' and '" + arg + "')"};
    } else {
      options.bundle = arg;
    }
  }
  if (options.bundle.empty()) return UsageError{"velum package needs the bundle to package"};
  if (!deb) return UsageError{"velum package needs a package format (--deb)"};
  return options;
}

ParsedCommandLine parseInstall(const std::vector<std::string>& args) {
  InstallOptions options;
  // One parser serves both commands, and args[0] decides which one the options stand for. The
  // caller guarantees that it exists.
  options.uninstall = args[0] == "uninstall";
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return HelpRequest{};
    if (!arg.empty() && arg[0] == '-') return UsageError{"unknown option '" + arg + "'"};
    if (!options.bundle.empty())
      return UsageError{"more than one bundle given ('" + options.bundle + "' and '" + arg + "')"};
    options.bundle = arg;
  }
  if (options.bundle.empty()) return UsageError{"velum " + args[0] + " needs the bundle"};
  return options;
}

// "scheme:rest" with a scheme of RFC 3986 (a letter, then letters, digits, '+', '-', '.').
bool looksLikeURL(const std::string& word) {
  const auto colon = word.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(word[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(word[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  // An existing file or folder wins over the URL reading, so a folder named "a:b" can still be
  // given as the bundle.
  return !std::filesystem::exists(word);
}

ParsedCommandLine parseWebDriver(const std::vector<std::string>& args) {
  WebDriverOptions options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return HelpRequest{};
    if (!arg.empty() && arg[0] != '-') {
      if (!options.bundle.empty())
        return UsageError{"more than one bundle given ('" + options.bundle + "' and '" + arg + "')"};
      options.bundle = arg;
      continue;
    }
    if (arg != "--port") return UsageError{"unknown option '" + arg + "'"};
    if (i + 1 >= args.size() || args[i + 1].empty()) return UsageError{"--port needs a value"};
    const std::string& text = args[++i];
    char* end = nullptr;
    errno = 0;
    const long port = std::strtol(text.c_str(), &end, 10);
    // "80x" leaves end at the "x", and "abc" leaves it at the first character, so both fail the
    // *end test; the value is known not to be empty. "0" and "70000" convert but fall outside the
    // range.
    if (errno != 0 || *end != '\0' || port < 1 || port > 65535)
      return UsageError{"--port needs a port number (1-65535), not '" + text + "'"};
    options.port = static_cast<int>(port);
  }
  return options;
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
  constexpr const char* kCommands =
      "(expected 'run', 'test', 'webdriver', 'sim', 'create', 'package', 'install' or 'uninstall')";
  // This has to come first, since everything below reads args[0].
  if (args.empty()) return UsageError{std::string("missing command ") + kCommands};
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") return HelpRequest{};
  if (args[0] == "sim") return parseSim(args);
  if (args[0] == "create") return parseCreate(args);
  if (args[0] == "package") return parsePackage(args);
  if (args[0] == "webdriver") return parseWebDriver(args);
  if (args[0] == "install" || args[0] == "uninstall") return parseInstall(args);
  const bool isTest = args[0] == "test";
  if (args[0] != "run" && !isTest) return UsageError{"unknown command '" + args[0] + "' " + kCommands};

  RunOptions options;
  if (isTest) {
    // Page tests run alone on a private display, on the simulated device the
    // page can drive.
    options.test.emplace();
    options.headless = true;
    options.device = "sim";
  }
  // Options of `run` that a test run decides itself.
  auto onlyForRun = [&](const std::string& arg) {
    // These are tested before the general options, so a test run reports them instead of letting
    // them override the settings fixed above.
    return isTest && (arg == "--headless" || arg == "--watch" || arg == "--screenshot" || arg == "--quit-after" ||
                      arg == "--device" || arg == "--automation" || arg == "--action");
  };
  // A flag of its own, because an empty word also counts as a given bundle and bundle.empty()
  // could not show that.
  bool haveBundle = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](const char* what) -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      (void)what;
      // Moves the loop's index past the value. arg still refers to the option's own element, so
      // the messages that follow name the option and not its value.
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") return HelpRequest{};
    if (onlyForRun(arg)) return UsageError{"velum test does not take " + arg};
    if (isTest && (arg == "--page" || arg == "--timeout" || arg == "--junit")) {
      auto v = value(arg.c_str());
      if (!v || v->empty()) return UsageError{arg + " needs a value"};
      if (arg == "--page") {
        options.test->page = *v;
      } else if (arg == "--junit") {
        options.test->junit = *v;
      } else {
        const auto seconds = parseSeconds(*v);
        // Zero is refused here, while --quit-after accepts it, because parseSeconds only rules out
        // negative numbers.
        if (!seconds || *seconds <= 0) return UsageError{"--timeout needs a positive number of seconds, not '" + *v + "'"};
        options.test->timeoutSeconds = *seconds;
      }
    } else if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--watch") {
      options.watch = true;
    } else if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--action") {
      auto v = value(arg.c_str());
      if (!v || v->empty()) return UsageError{"--action needs the type of a quick action"};
      options.action = *v;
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
        const auto seconds = parseSeconds(*v);
        if (!seconds) return UsageError{"--quit-after needs a number of seconds, not '" + *v + "'"};
        options.quitAfterSeconds = *seconds;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return UsageError{"unknown option '" + arg + "'"};
    } else if (!isTest && !options.url && looksLikeURL(arg)) {
      // In "run demo myapp:open", demo has no colon and becomes the bundle, and myapp:open becomes
      // the URL. The order does not matter, but a second URL-like word is treated as a bundle.
      options.url = arg;
    } else if (haveBundle) {
      return UsageError{"more than one bundle given ('" + options.bundle + "' and '" + arg + "')"};
    } else {
      options.bundle = arg;
      haveBundle = true;
    }
  }
  // Checked after the loop so that --scenario and --device may come in either order. A test run
  // passes, as its device is fixed to sim.
  if (options.scenario && options.device != "sim") return UsageError{"--scenario needs --device sim"};
  return options;
}
