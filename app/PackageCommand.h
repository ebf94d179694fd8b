#pragma once
// `velum package BUNDLE --deb`: a Debian package of an app, installed as
// /usr/share/<id>/ (the bundle), /usr/bin/<name> (a launcher running
// `velum run /usr/share/<id>`), its desktop entry and icon; it depends on the
// velum package.
#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"

// What the package takes from the bundle's config.xml.
struct AppPackageInfo {
  std::string identifier;  // <widget id>
  std::string version;     // <widget version>
  std::string name;        // <name>
  std::string description; // <description>, white space collapsed
  std::string author;      // <author>
  std::string authorEmail; // <author email>
  std::string icon;        // <icon src>, relative to www/
};

// nullopt (and `error` says why) when config.xml cannot be read, its id is not
// reverse DNS or its version is not a Debian version.
std::optional<AppPackageInfo> readAppPackageInfo(const std::string& bundlePath, std::string& error);

// The same without those checks (what installing for the user needs).
std::optional<AppPackageInfo> readAppConfig(const std::string& bundlePath, std::string& error);

// The bundle's own icon when config.xml names one that exists, else the
// shell's default; nullopt when neither is there.
std::optional<std::string> appIconPath(const std::string& bundlePath, const AppPackageInfo& info);

// The Debian package name (and launcher name) for an app: its name in lower
// case with every run of other characters made one '-'; its identifier when
// that gives fewer than two characters.
std::string debianPackageName(const AppPackageInfo& info);

// Runs a tool found on PATH and waits; false (and `error` has its output) when it fails.
bool runTool(const std::vector<std::string>& argv, std::string& error);

// The exit status: 0 written (its path on stdout), 1 a bundle or tool error.
int runPackageCommand(const PackageOptions& options);
