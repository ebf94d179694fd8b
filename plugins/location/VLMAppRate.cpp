/*
 * Answers the page's questions about the application's version and title, and leads the user to
 * the store page. launchiOSReview() either opens that page directly or goes through
 * launchInAppReview(), which first checks the stored prompt times and then shows a dialog whose
 * "Rate" button ends in the same launchAppStore(). The prompt times live in the user defaults, so
 * the yearly limit holds across runs of the application.
 */
#include "plugins/location/VLMAppRate.h"

#include <chrono>

#include "platform/runtime/Bundle.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/URL.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/Application.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMPluginResult.h"
#include "shell/VLMViewController.h"
#include "shell/VelumPreferences.h"

namespace {

// Uses the wall clock because the times are stored and compared in later runs; a steady clock's
// values mean nothing after a restart.
double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string displayName() { return vlm::Bundle::mainBundle().displayName().value_or("this application"); }

}  // namespace

const VLMActionTable& VLMAppRate::actions() const {
  static const VLMActionTable table = VLMActionTable::of<VLMAppRate>({
      {"getAppVersion", &VLMAppRate::getAppVersion},
      {"getAppTitle", &VLMAppRate::getAppTitle},
      {"launchiOSReview", &VLMAppRate::launchiOSReview},
  });
  return table;
}

void VLMAppRate::getAppVersion(const VLMInvokedUrlCommand& command) {
  answerInfoKey(command, "CFBundleShortVersionString");
}

void VLMAppRate::getAppTitle(const VLMInvokedUrlCommand& command) { answerInfoKey(command, "CFBundleDisplayName"); }

// Reads the key on a background task and answers from there. `key` is captured as a bare pointer,
// so callers must pass a string literal or other text that outlives the task. A value that is
// missing or not a string still answers OK, without a message.
void VLMAppRate::answerInfoKey(const VLMInvokedUrlCommand& command, const char* key) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  std::weak_ptr<VLMCommandDelegate> weak = delegate;
  delegate->runInBackground([weak, key, callbackId = command.callbackId()] {
    auto delegate = weak.lock();
    if (!delegate) return;
    const Json value = vlm::Bundle::mainBundle().objectForInfoDictionaryKey(key);
    delegate->sendPluginResult(value.is_string()
                                   ? VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK,
                                                                                      value.get<std::string>())
                                   : VLMPluginResult::resultWithStatus(VLMCommandStatus::OK),
                               callbackId);
  });
}

void VLMAppRate::launchiOSReview(const VLMInvokedUrlCommand& command) {
  const Json identifier = command.argumentAtIndex(0);
  const Json useReview = command.argumentAtIndex(1);
  // The identifier may come as text or as a number: "42" and 42 both give 42. Text is not dumped,
  // since that would add quotes. Anything else gives an empty identifier.
  const std::string id = identifier.is_string() ? identifier.get<std::string>()
                         : identifier.is_number() ? identifier.dump()
                                                  : std::string();
  // True or a nonzero number asks for the prompt; text such as "true" does not count.
  const bool review = (useReview.is_boolean() && useReview.get<bool>()) ||
                      (useReview.is_number() && useReview.get<double>() != 0);
  if (review) {
    launchInAppReview(id);
  } else {
    launchAppStore(id);
  }
}

void VLMAppRate::launchAppStore(const std::string& identifier) {
  auto controller = viewController();
  if (!controller) return;
  const Json pattern = velumSettingForKey(controller->settings(), "AppStoreURL");
  std::string text = pattern.is_string() ? pattern.get<std::string>() : "";
  const auto slot = text.find("{id}");
  // Replaces the first "{id}", four characters long, so "app/{id}" with 42 becomes "app/42". The
  // identifier comes from the page, and encoding keeps characters such as "/" or "&" from changing
  // the URL's structure.
  if (slot != std::string::npos) text.replace(slot, 4, vlm::percentEncodeFormComponent(identifier));
  const auto url = vlm::URL::parse(text);
  const std::string scheme = url ? vlm::asciiLowercase(url->scheme()) : "";
  // Only web schemes go on to the system, which could otherwise start another program for the URL.
  // The scheme is lowercased first, so "HTTPS" passes too.
  if (!url || (scheme != "https" && scheme != "http")) {
    vlm::log("VLMAppRate: no store page to open: the preference \"AppStoreURL\" must be an http or https URL");
    return;
  }
  controller->platform().openURL(*url, [shown = url->absoluteString()](bool opened) {
    if (!opened) vlm::log("VLMAppRate: could not open the store page " + shown);
  });
}

void VLMAppRate::launchInAppReview(const std::string& identifier) {
  auto controller = viewController();
  if (!controller) return;
  // Like a phone's review prompt, it may decide not to ask: at most three
  // times in 365 days.
  auto& defaults = vlm::UserDefaults::standardUserDefaults();
  const double now = nowSeconds();
  Json recent = Json::array();
  const Json shown = defaults.objectForKey(kPromptsKey);
  if (shown.is_array()) {
    for (const auto& time : shown) {
      // Keeps the times from the last 31,536,000 seconds and drops the rest, so the stored list
      // stays short. With prompts 10, 200 and 400 days ago, two remain, this one is saved as the
      // third, and the next is refused until the oldest passes 365 days.
      if (time.is_number() && now - time.get<double>() < 365.0 * 24 * 3600) recent.push_back(time);
    }
  }
  if (recent.size() >= kPromptsPerYear) {
    vlm::log("VLMAppRate: the review prompt was shown three times this year; not asking again");
    return;
  }
  // Recorded before the dialog appears, so a prompt counts whichever button the user picks.
  recent.push_back(now);
  defaults.setObject(kPromptsKey, recent);
  defaults.synchronize();

  const std::string name = displayName();
  vlm::ui::Alert alert;
  alert.title = "Enjoying " + name + "?";
  alert.message = "Rate it on its store page. It takes a minute and helps a lot.";
  alert.buttons = {"Rate", "Not Now"};
  std::weak_ptr<VLMAppRate> weak = std::static_pointer_cast<VLMAppRate>(shared_from_this());
  alert.completion = [weak, identifier](std::size_t button, const std::string&) {
    // Button 0 is "Rate", the first in alert.buttons; reordering that list means changing this
    // test.
    if (button != 0) return;
    if (auto self = weak.lock()) self->launchAppStore(identifier);
  };
  controller->platform().presentAlert(std::move(alert));
}
