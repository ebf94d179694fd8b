#pragma once
// Hands a local file to the desktop: a viewer window of the shell (preview)
// or a menu of the applications that open its type. A successful open is
// answered only when the viewer or the menu goes away.
//
// One open is followed at a time, process-wide: a second open while the
// first is still showing answers the first as cancelled ({"status": "9",
// "message": "Cancelled"}) and only the second gets the closing answer.
#include <cstdint>
#include <memory>
#include <string>

#include "shell/VLMPlugin.h"

class VLMViewController;

class FileOpener2 : public VLMNamedPlugin<FileOpener2> {
 public:
  static constexpr const char* kClassName = "FileOpener2";

  const VLMActionTable& actions() const override;

  // Arguments: 0 path (plain, "file://" URL, or percent-encoded URL), 1 MIME
  // type ("" derives it from the extension), 2 preview (default true),
  // 3 anchor of the menu ([width, height] or null; the desktop's menu is a
  // window of its own, so it is read and not used).
  void open(const VLMInvokedUrlCommand& command);

  // The platform path of the file last opened.
  const std::string& localFile() const { return localFile_; }

 private:
  void present(const VLMInvokedUrlCommand& command, std::uint64_t serial, std::string mimeType, bool preview);

  std::string localFile_;
  std::weak_ptr<VLMViewController> vlmViewController_;
};
