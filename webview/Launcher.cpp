/*
 * Answers two page commands that share one check of their options. The check either yields a URL
 * or has already sent the error result, so the callers add only the OK result, and launch also
 * passes the URL to the platform.
 */
#include "webview/Launcher.h"

#include "platform/ui/Application.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMViewController.h"

namespace {

void answer(VLMPlugin& plugin, const VLMInvokedUrlCommand& command, VLMPluginResult::Ptr result) {
  // Without a command delegate the result is dropped silently.
  if (auto delegate = plugin.commandDelegate()) delegate->sendPluginResult(result, command.callbackId());
}

void answerError(VLMPlugin& plugin, const VLMInvokedUrlCommand& command, const char* message) {
  answer(plugin, command, VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error, message));
}

}  // namespace

const VLMActionTable& Launcher::actions() const {
  // Built on the first call and shared by all instances; being static, it outlives the returned
  // reference.
  static const VLMActionTable table =
      VLMActionTable::of<Launcher>({{"canLaunch", &Launcher::canLaunch}, {"launch", &Launcher::launch}});
  return table;
}

std::optional<vlm::URL> Launcher::openableURL(const VLMInvokedUrlCommand& command) {
  const Json options = command.argumentAtIndex(0, nullptr, VLMArgumentClass::Dictionary);
  auto uri = options.is_object() ? options.find("uri") : options.end();
  // No options, options that are not a map, or a "uri" that is not text:
  // there is no URI to ask about.
  if (!options.is_object() || uri == options.end() || !uri->is_string()) {
    // The is_object test runs first, so uri is dereferenced only when it points at a real entry.
    answerError(*this, command, "Missing option: 'uri' required.");
    return std::nullopt;
  }
  auto controller = viewController();
  auto url = vlm::URL::parse(uri->get<std::string>());
  // An unparsable URI, a missing controller and a platform refusal all give the page this same
  // message.
  if (!url || !controller || !controller->platform().canOpenURL(*url)) {
    answerError(*this, command, "No app installed that can handle that uri.");
    return std::nullopt;
  }
  return url;
}

void Launcher::canLaunch(const VLMInvokedUrlCommand& command) {
  if (openableURL(command)) answer(*this, command, VLMPluginResult::resultWithStatus(VLMCommandStatus::OK));
}

void Launcher::launch(const VLMInvokedUrlCommand& command) {
  auto url = openableURL(command);
  // The error has already been sent, so answering here would give one command two results.
  if (!url) return;
  if (auto controller = viewController()) controller->platform().openURL(*url, nullptr);
  answer(*this, command, VLMPluginResult::resultWithStatus(VLMCommandStatus::OK));
}
