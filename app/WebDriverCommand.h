#pragma once
// WebDriver automation: the rule for `velum run --automation`, and
// `velum webdriver`, which runs WebKitWebDriver for the shell.
#include <optional>
#include <string>

#include "app/CommandLine.h"

// The preference of config.xml that lets a WebDriver drive the bundle's app.
inline constexpr const char* kAllowAutomationPreference = "AllowAutomation";

// Why the bundle at `bundlePath` may not run under automation, or nullopt
// when its config.xml sets AllowAutomation to true. Automation is for
// development: a driver can run any script in the app's pages.
std::optional<std::string> automationRefusal(const std::string& bundlePath);

// `velum webdriver`: runs WebKitWebDriver on the port (on a private display
// when there is none) until it ends or the command gets SIGINT or SIGTERM;
// then ends the driver and every app it started. Returns the exit status.
int runWebDriverCommand(const WebDriverOptions& options, const std::string& defaultBundle);
