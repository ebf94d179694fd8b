/*
 * Sets up and tears down the process-wide state that a shell test runs on: main thread, plugin
 * registry, sandbox home, shared defaults, timers and main bundle. A test first calls makeBundle()
 * and then loadController(), since the controller reads the bundle installed last. The string
 * helpers build config.xml text and test case names.
 */
#include "tests/support/ShellFixture.h"

#include <glib.h>

#include <filesystem>
#include <fstream>

#include "app/plugins.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Sandbox.h"
#include "platform/runtime/UserDefaults.h"
#include "shell/VLMPluginRegistry.h"
#include "shell/VLMTimer.h"

namespace fs = std::filesystem;

namespace vlm::test {

TempDir::TempDir() {
  GError* error = nullptr;
  char* made = g_dir_make_tmp("velum-test-XXXXXX", &error);
  if (!made) {
    g_clear_error(&error);
    throw std::runtime_error("cannot make a temporary folder");
  }
  path_ = made;
  g_free(made);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& relative, const std::string& content) const {
  const fs::path full = fs::path(path_) / relative;
  fs::create_directories(full.parent_path());
  std::ofstream(full, std::ios::binary) << content;
  return full.string();
}

std::string feature(const std::string& name, const std::string& className, bool onload) {
  // Values go in unescaped, so callers pass text that is already valid inside an XML attribute.
  return "<feature name=\"" + name + "\"><param name=\"ios-package\" value=\"" + className + "\"" +
         (onload ? " onload=\"true\"" : "") + "/></feature>";
}

std::string preference(const std::string& name, const std::string& value) {
  return "<preference name=\"" + name + "\" value=\"" + value + "\"/>";
}

ShellFixture::ShellFixture() {
  vlm::adoptMainThread();
  registerApplicationPlugins(VLMPluginRegistry::shared());
  vlm::Sandbox::setHome(sandboxDir.path());
  // The shared defaults follow the sandbox: an earlier test's store must not
  // answer for this one.
  vlm::UserDefaults::resetShared();
  VLMTimer::clearAll();
}

ShellFixture::~ShellFixture() {
  // The controller goes first, then the loop is drained, so that queued work runs while the
  // platform and both folders still exist.
  controller.reset();
  vlm::drainMainLoop();
  vlm::UserDefaults::resetShared();  // flushes this test's store while its sandbox still exists
}

std::string ShellFixture::configWith(const std::string& body) {
  return "<?xml version='1.0' encoding='utf-8'?>\n<widget id=\"org.velum.test\" version=\"1.0.0\">\n" + body +
         "\n</widget>\n";
}

void ShellFixture::makeBundle(const std::string& configXml, const std::map<std::string, std::string>& files) {
  bundleDir.write("config.xml", configXml);
  // Written after config.xml, so an entry of that name would replace it. Files from an earlier
  // call in the same test stay.
  for (const auto& [path, content] : files) bundleDir.write(path, content);
  vlm::Bundle::setMainBundle(bundleDir.path());
}

std::shared_ptr<VLMViewController> ShellFixture::loadController() {
  controller = VLMViewController::create(platform);
  // Asking for the view loads it; until then webView() may have nothing to return.
  controller->view();
  return controller;
}

std::string caseName(std::size_t index, std::string_view text) {
  std::string name = std::to_string(index);
  for (char c : text) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Runs of other characters collapse into one "_": index 3 with "a b&&c" gives "3a_b_c". The
    // leading digits keep back() valid.
    if (word) name.push_back(c);
    else if (name.back() != '_') name.push_back('_');
    if (name.size() >= 48) break;
  }
  while (name.back() == '_') name.pop_back();
  return name;
}

}  // namespace vlm::test
