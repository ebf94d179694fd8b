#pragma once
// A native XMLHttpRequest for bodies a page cannot build well itself: a string
// or multipart parts with files as Base64. Requests go through the shell's
// HTTP client with the process-wide cookie storage and cannot be cancelled.
#include "shell/VLMPlugin.h"

class TEVXMLHttpRequest : public VLMNamedPlugin<TEVXMLHttpRequest> {
 public:
  static constexpr const char* kClassName = "TEVXMLHttpRequest";
  const VLMActionTable& actions() const override;

  void send(const VLMInvokedUrlCommand& command);
};
