/*
 * Speaks text for the page and reports to each request how its own speech ended. A speak request
 * silences the current speech, validates its options, finds a voice for the language and only then
 * starts the utterance, whose completion sends the answer later. The plugin keeps no record of the
 * request in progress: the callback id travels inside the completion. The synthesizer is looked up
 * through the view controller each time.
 */
#include "plugins/media/VLMTTS.h"

#include <algorithm>

#include "platform/services/DeviceServices.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMPluginResult.h"
#include "shell/VLMViewController.h"

using vlm::services::SpeechOutcome;

const VLMActionTable& VLMTTS::actions() const {
  static const VLMActionTable table = VLMActionTable::of<VLMTTS>({{"speak", &VLMTTS::speak}, {"stop", &VLMTTS::stop}});
  return table;
}

// Null when there is no view controller or it has no services, so every caller has to check.
vlm::services::SpeechSynthesizer* VLMTTS::synthesizer() const {
  auto controller = viewController();
  auto* services = controller ? controller->platform().services() : nullptr;
  return services ? &services->speechSynthesizer() : nullptr;
}

// Silences the voice before the base class runs its own teardown.
void VLMTTS::dispose() {
  if (auto* voice = synthesizer()) voice->stop();
  VLMPlugin::dispose();
}

void VLMTTS::onReset() {
  if (auto* voice = synthesizer()) voice->stop();
}

// Null counts as absent and keeps the default, but a wrong type in any field refuses the whole
// request.
std::variant<VLMTTS::Request, std::string> VLMTTS::readOptions(const Json& options) {
  if (!options.is_object()) return std::string(kInvalidArgument);
  Request request;
  const Json text = options.value("text", Json());
  const Json locale = options.value("locale", Json());
  const Json rate = options.value("rate", Json());
  const Json pitch = options.value("pitch", Json());
  if (!(text.is_null() || text.is_string()) || !(locale.is_null() || locale.is_string()) ||
      !(rate.is_null() || rate.is_number()) || !(pitch.is_null() || pitch.is_number()))
    return std::string(kInvalidArgument);
  if (text.is_string()) request.text = text.get<std::string>();
  if (locale.is_string()) request.locale = locale.get<std::string>();
  // A rate of 0 keeps the default factor 1. A pitch of 0 is not treated that way: it is raised to
  // 0.5.
  if (rate.is_number() && rate.get<double>() != 0) request.rate = rate.get<double>();
  if (pitch.is_number()) request.pitch = std::clamp(pitch.get<float>(), 0.5f, 2.0f);
  return request;
}

// The factor is squared, so its sign has no effect and doubling it quadruples the speed before
// clamping. With minimum 0, normal 0.5 and maximum 1, factor 1 gives 0.2 and factor 2 gives 0.8.
float VLMTTS::utteranceRate(double factor, const vlm::services::SpeechRates& rates) {
  const double rate = factor * factor * (1.5 * rates.minimum + rates.normal) / 2.5;
  return static_cast<float>(std::clamp(rate, rates.minimum, rates.maximum));
}

void VLMTTS::answer(const std::optional<std::string>& callbackId, const std::optional<std::string>& error) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  delegate->sendPluginResult(error ? VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error, *error)
                                   : VLMPluginResult::resultWithStatus(VLMCommandStatus::OK),
                             callbackId);
}

void VLMTTS::speak(const VLMInvokedUrlCommand& command) {
  auto* voice = synthesizer();
  if (!voice) return answer(command.callbackId(), std::string(kSynthesisFailed));
  // A new request silences the one before it first, whatever it asks for;
  // that one is answered "interrupted" by its own completion.
  voice->stop();

  const auto read = readOptions(command.argumentAtIndex(0));
  if (auto* error = std::get_if<std::string>(&read)) return answer(command.callbackId(), *error);
  const Request& request = std::get<Request>(read);
  // The voice is looked up before the empty-text check, so a request with an unavailable language
  // gets an error even if it has nothing to say.
  const auto language = voice->voiceForLanguage(request.locale);
  if (!language) return answer(command.callbackId(), std::string(kLanguageUnavailable));
  // Nothing to say is said at once.
  if (request.text.empty()) return answer(command.callbackId(), std::nullopt);

  vlm::services::Utterance utterance;
  utterance.text = request.text;
  utterance.voice = *language;
  utterance.rate = utteranceRate(request.rate, voice->rates());
  utterance.pitchMultiplier = request.pitch;
  std::weak_ptr<VLMTTS> weak = std::static_pointer_cast<VLMTTS>(shared_from_this());
  // The completion holds the plugin weakly and carries its own callback id. An interruption is
  // therefore reported to the request that was cut off, not to the newer one.
  voice->speak(utterance, [weak, callbackId = command.callbackId()](SpeechOutcome outcome) {
    auto self = weak.lock();
    if (!self) return;
    switch (outcome) {
      case SpeechOutcome::Finished:
        return self->answer(callbackId, std::nullopt);
      case SpeechOutcome::Interrupted:
        return self->answer(callbackId, std::string(kInterrupted));
      case SpeechOutcome::Failed:
        return self->answer(callbackId, std::string(kSynthesisFailed));
    }
  });
}

// Succeeds even when nothing is being spoken or no synthesizer exists.
void VLMTTS::stop(const VLMInvokedUrlCommand& command) {
  if (auto* voice = synthesizer()) voice->stop();
  answer(command.callbackId(), std::nullopt);
}
