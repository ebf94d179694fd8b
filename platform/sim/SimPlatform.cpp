/*
 * Plays the user and the other applications of a simulated device from a JSON scenario. The
 * scenario, read from a file or given directly, is kept whole for the opener answers and for
 * device services made later, while its dialog answers and URL schemes are unpacked into a queue
 * and a list. Dialogs consume the queue from the front, one entry each; previews and menus read
 * the stored scenario on each call. Their completions go through the main loop, whereas openURL
 * answers before it returns.
 */
#include "platform/sim/SimPlatform.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Sandbox.h"

namespace vlm::sim {

// The scenario in force stays untouched on failure, because setScenario runs only after every
// check. Parsing runs with exceptions off, so bad text comes back as a discarded value; an array
// such as [1] parses but is refused as well.
bool SimPlatform::loadScenario(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read scenario " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  Json scenario = Json::parse(text.str(), nullptr, false);
  if (scenario.is_discarded() || !scenario.is_object()) {
    error = "scenario " + path + " is not a JSON object";
    return false;
  }
  setScenario(scenario);
  return true;
}

// Replaces rather than merges: a scenario without "dialogs" empties the queue, including answers
// added by queueDialogAnswer, so queue those after this call.
void SimPlatform::setScenario(const Json& scenario) {
  scenario_ = scenario;
  if (auto services = services_.lock()) services->applyScenario(scenario);
  dialogAnswers_.clear();
  openableSchemes_.clear();
  if (auto dialogs = scenario.find("dialogs"); dialogs != scenario.end() && dialogs->is_array()) {
    for (const auto& answer : *dialogs) {
      if (!answer.is_object()) continue;
      dialogAnswers_.push_back({answer.value("button", ""), answer.value("text", "")});
    }
  }
  if (auto schemes = scenario.find("openableSchemes"); schemes != scenario.end() && schemes->is_array()) {
    for (const auto& scheme : *schemes) {
      if (scheme.is_string()) openableSchemes_.push_back(scheme.get<std::string>());
    }
  }
}

void SimPlatform::queueDialogAnswer(std::string button, std::string text) {
  dialogAnswers_.push_back({std::move(button), std::move(text)});
}

// Only a weak reference is kept, so the caller owns the services, and a later setScenario reaches
// just the ones made last, if they still live.
std::shared_ptr<SimDeviceServices> SimPlatform::makeDeviceServices() {
  auto services = std::make_shared<SimDeviceServices>(vlm::Sandbox::library() + "/Keychains/sim-keychain.json");
  services->applyScenario(scenario_);
  services_ = services;
  return services;
}

void SimPlatform::presentAlert(vlm::ui::Alert alert) {
  const std::size_t last = alert.buttons.empty() ? 0 : alert.buttons.size() - 1;
  std::size_t index = last;
  std::string text = alert.textFieldDefault.value_or("");
  if (!dialogAnswers_.empty()) {
    // Copied before pop_front, which destroys the entry that front() refers to.
    const DialogAnswer answer = dialogAnswers_.front();
    dialogAnswers_.pop_front();
    // With buttons OK and Cancel, last is 1: the answer OK gives index 0, while an unknown title
    // leaves 1 and is still used up.
    auto it = std::find(alert.buttons.begin(), alert.buttons.end(), answer.button);
    if (it != alert.buttons.end()) index = static_cast<std::size_t>(it - alert.buttons.begin());
    if (alert.textFieldDefault) text = answer.text;
  }
  const std::string button = alert.buttons.empty() ? std::string() : alert.buttons[index];
  vlm::log("velum-sim: dialog \"" + alert.title + "\" \"" + alert.message + "\" -> \"" + button + "\"");
  // A person answers on a later turn, never inside the page's call.
  vlm::dispatchToMain([completion = std::move(alert.completion), index, text] {
    if (completion) completion(index, text);
  });
}

bool SimPlatform::canOpenURL(const vlm::URL& url) {
  return std::find(openableSchemes_.begin(), openableSchemes_.end(), url.scheme()) != openableSchemes_.end();
}

void SimPlatform::openURL(const vlm::URL& url, std::function<void(bool opened)> completion) {
  const bool opened = canOpenURL(url);
  if (opened) vlm::log("velum-sim: opened " + url.absoluteString());
  if (completion) completion(opened);
}

namespace {

// The static empty object gives callers something to refer to when "opener" is absent or not an
// object; otherwise the reference points into `scenario`.
const Json& openerScenario(const Json& scenario) {
  static const Json none = Json::object();
  auto it = scenario.find("opener");
  return it != scenario.end() && it->is_object() ? *it : none;
}

// A person closes what was shown on a later turn, never inside the call.
void answerLater(vlm::ui::DocumentPresentationCompletion completion, vlm::ui::DocumentPresentationResult result) {
  vlm::dispatchToMain([completion = std::move(completion), result] {
    if (completion) completion(result);
  });
}

}  // namespace

void SimPlatform::presentDocumentPreview(const std::string& path, const std::string& mimeType,
                                         vlm::ui::DocumentPresentationCompletion completion) {
  const Json& opener = openerScenario(scenario_);
  if (opener.value("preview", true) == false) {
    answerLater(std::move(completion), vlm::ui::DocumentPresentationResult::Unsupported);
    return;
  }
  vlm::log("velum-sim: preview " + path);
  answerLater(std::move(completion), vlm::ui::DocumentPresentationResult::Closed);
}

void SimPlatform::presentOpenWithMenu(const std::string& path, const std::string& mimeType,
                                      vlm::ui::DocumentPresentationCompletion completion) {
  const Json& opener = openerScenario(scenario_);
  // contains comes first because operator[] on a const Json must not be given a missing key.
  const std::string choice = opener.contains("choose") && opener["choose"].is_string() ? opener["choose"].get<std::string>() : "";
  if (choice.empty()) {
    answerLater(std::move(completion), vlm::ui::DocumentPresentationResult::Unsupported);
  } else if (choice == "cancel") {
    answerLater(std::move(completion), vlm::ui::DocumentPresentationResult::Cancelled);
  } else {
    vlm::log("velum-sim: open with " + choice);
    answerLater(std::move(completion), vlm::ui::DocumentPresentationResult::Closed);
  }
}

}  // namespace vlm::sim
