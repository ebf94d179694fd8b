#pragma once
// WebDriver automation: the rule for `velum run --automation`, and
// `velum webdriver`, which runs WebKitWebDriver for the shell.
#include <optional>
#include <string>

#include "app/CommandLine.h"
#include "platform/runtime/Json.h"

// The preference of config.xml that lets a WebDriver drive the bundle's app.
inline constexpr const char* kAllowAutomationPreference = "AllowAutomation";

// Why the bundle at `bundlePath` may not run under automation, or nullopt
// when its config.xml sets AllowAutomation to true. Automation is for
// development: a driver can run any script in the app's pages.
std::optional<std::string> automationRefusal(const std::string& bundlePath);

// A WebDriver New Session request made to start velum: capabilities without
// "webkitgtk:browserOptions" get velum (`velumPath`) running `bundle` on the
// simulated device; options naming velum get "--automation" if they lack it;
// the legacy "version" and "platform" and MiniBrowser's "browserName", which
// Selenium's WebKitGTK options add and WebKitWebDriver refuses, are dropped.
Json sessionRequestForVelum(Json request, const std::string& velumPath, const std::string& bundle);

// `velum webdriver`: a WebDriver endpoint on the port that forwards to
// WebKitWebDriver (on a private display when there is none), giving new
// sessions velum's defaults, until the driver ends or the command gets SIGINT
// or SIGTERM; then ends the driver and every app it started. Returns the exit status.
int runWebDriverCommand(const WebDriverOptions& options, const std::string& defaultBundle);
