#pragma once
// The simulated device: the desktop's windows and WebKitGTK web views, with
// the user's answers and the other applications scripted by a scenario, so
// tests and web developers get the same outcome every run.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/LinuxPlatform.h"
#include "platform/runtime/Json.h"
#include "platform/sim/SimDeviceServices.h"

namespace vlm::sim {

class SimPlatform : public vlm::linux_backend::LinuxPlatform {
 public:
  // Scenario (JSON):
  //   {"dialogs": [{"button": "OK", "text": "typed"}, ...],   answers, in order
  //    "openableSchemes": ["mailto", "tel"],                   what other apps open
  //    "biometrics": {"type": "touch", "enrolled": ["right-index"], "answer": "success"},
  //    "keychainFailure": -25291,                              see SimDeviceServices
  //    "photos": "/dir", "photosAuthorization": "denied",      see SimDeviceServices
  //    "opener": {"choose": "org.example.App", "preview": true}} see presentOpenWithMenu
  SimPlatform() = default;
  // Loads a scenario file; false (with `error` set) when it cannot be read or is malformed.
  bool loadScenario(const std::string& path, std::string& error);
  void setScenario(const Json& scenario);
  // Adds an answer after the scripted ones: the next unanswered dialog is
  // answered with the button titled `button` (and `text` in its field).
  void queueDialogAnswer(std::string button, std::string text);
  // The simulated device services, keeping the keychain in the sandbox
  // (Library/Keychains); they follow this scenario and later ones.
  std::shared_ptr<SimDeviceServices> makeDeviceServices();

  // Logs "velum-sim: dialog "<title>" "<message>" -> "<button>"" and answers;
  // with no scripted answer left the cancelling (last) button is pressed.
  void presentAlert(vlm::ui::Alert alert) override;
  bool canOpenURL(const vlm::URL& url) override;
  // Logs "velum-sim: opened <url>".
  void openURL(const vlm::URL& url, std::function<void(bool opened)> completion) override;
  // Logs "velum-sim: preview <path>"; the viewer closes on a later turn.
  // The scenario's "opener": {"preview": false} makes every type unshowable.
  void presentDocumentPreview(const std::string& path, const std::string& mimeType,
                              vlm::ui::DocumentPresentationCompletion completion) override;
  // "opener": {"choose": "<application id>"} logs "velum-sim: open with
  // <application id>" and closes the menu; "cancel" dismisses it without a
  // choice; no "choose" means no application takes the type.
  void presentOpenWithMenu(const std::string& path, const std::string& mimeType,
                           vlm::ui::DocumentPresentationCompletion completion) override;

 private:
  struct DialogAnswer {
    std::string button;
    std::string text;
  };
  std::deque<DialogAnswer> dialogAnswers_;
  std::vector<std::string> openableSchemes_;
  Json scenario_ = Json::object();
  std::weak_ptr<SimDeviceServices> services_;
};

}  // namespace vlm::sim
