#pragma once
// Tells the page whether another application can handle a URL and opens it
// there (a mail client for mailto:, a dialer for tel:, ...).
#include <optional>

#include "platform/runtime/URL.h"
#include "shell/VLMPlugin.h"

class Launcher : public VLMNamedPlugin<Launcher> {
 public:
  static constexpr const char* kClassName = "Launcher";
  const VLMActionTable& actions() const override;

  // [{"uri": text}]
  void canLaunch(const VLMInvokedUrlCommand& command);
  void launch(const VLMInvokedUrlCommand& command);

 private:
  // The URL another application can open; otherwise answers the command with
  // the error and gives nullopt.
  std::optional<vlm::URL> openableURL(const VLMInvokedUrlCommand& command);
};
