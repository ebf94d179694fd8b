#pragma once
// A bundle in a temporary folder, a sandbox, the plugin registry and a
// view controller on the fake platform: the ground of the shell's unit tests.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime/Log.h"
#include "shell/VLMViewController.h"
#include "tests/support/FakePlatform.h"

namespace vlm::test {

// A temporary folder removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `content` to `relative` (folders made as needed); answers the full path.
  std::string write(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

// config.xml fragments.
std::string feature(const std::string& name, const std::string& className, bool onload = false);
std::string preference(const std::string& name, const std::string& value);

class ShellFixture : public ::testing::Test {
 protected:
  ShellFixture();
  ~ShellFixture() override;

  // Makes the bundle the main bundle. `files` maps paths inside the bundle to contents.
  void makeBundle(const std::string& configXml, const std::map<std::string, std::string>& files = {{"www/index.html", "<html></html>"}});
  // Creates the controller (shared initialization) and loads its view.
  std::shared_ptr<VLMViewController> loadController();
  std::shared_ptr<FakeWebView> webView() const { return platform.lastWebView(); }

  static std::string configWith(const std::string& body);

  FakePlatform platform;
  TempDir bundleDir;
  TempDir sandboxDir;
  LogCapture log;
  std::shared_ptr<VLMViewController> controller;
};

// Readable names for the cases of a parameterised test: the case's index and
// a few words of `text`, with what GoogleTest does not allow in a name
// replaced by "_". Use as the generator of INSTANTIATE_TEST_SUITE_P:
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, Values(...), namedBy([](const Case& c) { return c.url; }));
std::string caseName(std::size_t index, std::string_view text);
template <class Describe>
auto namedBy(Describe describe) {
  return [describe](const auto& info) { return caseName(info.index, describe(info.param)); };
}

}  // namespace vlm::test
