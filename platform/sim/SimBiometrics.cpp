/*
 * Plays a biometric sensor and a device passcode whose state and answers are set in advance.
 * Setters and scenarios change that state under one mutex, and the queries read it under the same
 * one. A prompt first passes the same availability check that canEvaluatePolicy offers, then picks
 * the sensor's or the passcode's answer and turns it into an error or none. The outcome is logged
 * and posted to the main loop after the mutex is released.
 */
#include "platform/sim/SimBiometrics.h"

#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"

namespace vlm::sim {

using vlm::services::BiometricsError;
using vlm::services::BiometryType;
using vlm::services::LAPolicy;
namespace svc = vlm::services;

namespace {

const char* answerName(SimBiometrics::Answer answer) {
  switch (answer) {
    case SimBiometrics::Answer::Success: return "success";
    case SimBiometrics::Answer::Failure: return "failure";
    case SimBiometrics::Answer::Cancel: return "cancel";
    case SimBiometrics::Answer::Fallback: return "fallback";
  }
  return "";
}

}  // namespace

// Accepts exactly the names answerName produces; nullopt lets applyScenario keep the earlier
// answer when a name is unknown.
std::optional<SimBiometrics::Answer> SimBiometrics::answerFromName(const std::string& name) {
  if (name == "success") return Answer::Success;
  if (name == "failure") return Answer::Failure;
  if (name == "cancel") return Answer::Cancel;
  if (name == "fallback") return Answer::Fallback;
  return std::nullopt;
}

void SimBiometrics::setBiometryType(BiometryType type) {
  std::lock_guard lock(mutex_);
  type_ = type;
}

// An empty set makes the sensor unusable: biometric prompts then report not enrolled, and owner
// prompts turn to the passcode.
void SimBiometrics::setEnrolled(std::set<std::string> enrolled) {
  std::lock_guard lock(mutex_);
  enrolled_ = std::move(enrolled);
}

void SimBiometrics::setAnswer(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = answer;
}

// Both values are replaced together, so leaving out `answer` puts the passcode's answer back to
// Success.
void SimBiometrics::setPasscode(bool isSet, Answer answer) {
  std::lock_guard lock(mutex_);
  passcodeSet_ = isSet;
  passcodeAnswer_ = answer;
}

void SimBiometrics::applyScenario(const Json& biometrics) {
  if (!biometrics.is_object()) return;
  // Held for the whole scenario, so a prompt on another thread sees either all of its changes or
  // none.
  std::lock_guard lock(mutex_);
  if (auto it = biometrics.find("type"); it != biometrics.end() && it->is_string()) {
    const std::string type = *it;
    if (type == "none") type_ = BiometryType::None;
    if (type == "touch") type_ = BiometryType::TouchID;
    if (type == "face") type_ = BiometryType::FaceID;
  }
  if (auto it = biometrics.find("enrolled"); it != biometrics.end() && it->is_array()) {
    // The list replaces the earlier set rather than adding to it; [] removes every enrolment, and
    // entries that are not texts are skipped.
    enrolled_.clear();
    for (const auto& finger : *it) {
      if (finger.is_string()) enrolled_.insert(finger.get<std::string>());
    }
  }
  if (auto it = biometrics.find("answer"); it != biometrics.end() && it->is_string()) {
    if (auto answer = answerFromName(*it)) answer_ = *answer;
  }
  if (auto it = biometrics.find("passcodeSet"); it != biometrics.end() && it->is_boolean()) passcodeSet_ = *it;
  if (auto it = biometrics.find("passcodeAnswer"); it != biometrics.end() && it->is_string()) {
    if (auto answer = answerFromName(*it)) passcodeAnswer_ = *answer;
  }
}

std::optional<SimBiometrics::Prompt> SimBiometrics::lastPrompt() const {
  std::lock_guard lock(mutex_);
  return lastPrompt_;
}

int SimBiometrics::promptCount() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

// The caller must hold mutex_. It is not recursive, so evaluatePolicy calls this instead of
// canEvaluatePolicy, which would lock it a second time.
std::optional<BiometricsError> SimBiometrics::canEvaluateLocked(LAPolicy policy) const {
  std::optional<BiometricsError> biometric;
  // The kind is tested first: with no sensor the result is "not available", even if names are
  // still enrolled.
  if (type_ == BiometryType::None) {
    biometric = svc::biometricsError(svc::LAErrorBiometryNotAvailable);
  } else if (enrolled_.empty()) {
    biometric = svc::biometricsError(svc::LAErrorBiometryNotEnrolled);
  }
  // With a touch sensor, nobody enrolled and a passcode set, the biometrics-only policy gets "not
  // enrolled" here, while owner authentication goes on and gets no error.
  if (policy == LAPolicy::DeviceOwnerAuthenticationWithBiometrics || !biometric) return biometric;
  // Owner authentication takes the passcode where the sensor cannot be used.
  if (passcodeSet_) return std::nullopt;
  return svc::biometricsError(svc::LAErrorPasscodeNotSet);
}

std::optional<BiometricsError> SimBiometrics::canEvaluatePolicy(LAPolicy policy) {
  std::lock_guard lock(mutex_);
  return canEvaluateLocked(policy);
}

BiometryType SimBiometrics::biometryType() {
  std::lock_guard lock(mutex_);
  return type_;
}

std::optional<Bytes> SimBiometrics::evaluatedPolicyDomainState() {
  std::lock_guard lock(mutex_);
  if (type_ == BiometryType::None) return std::nullopt;
  // The set hands over its names sorted and without duplicates, so the order in which they were
  // enrolled cannot affect the state.
  return svc::biometricsDomainState(type_ == BiometryType::FaceID ? "sim-face" : "sim-touch",
                                    std::vector<std::string>(enrolled_.begin(), enrolled_.end()));
}

void SimBiometrics::evaluatePolicy(LAPolicy policy, const std::string& localizedReason,
                                   const std::optional<std::string>& fallbackTitle, Reply reply) {
  std::optional<BiometricsError> error;
  std::string shown;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the availability check, so a prompt that turns out to be unavailable still
    // counts.
    lastPrompt_ = Prompt{localizedReason, fallbackTitle, policy};
    ++prompts_;
    error = canEvaluateLocked(policy);
    if (!error) {
      // No error without a usable sensor means an owner prompt with a passcode set, so the
      // passcode's answer applies.
      const bool sensor = type_ != BiometryType::None && !enrolled_.empty();
      Answer answer = sensor ? answer_ : passcodeAnswer_;
      shown = answerName(answer);
      // In an owner prompt the fallback button leads to the passcode.
      if (sensor && answer == Answer::Fallback && policy == LAPolicy::DeviceOwnerAuthentication) {
        // For example, Fallback on the sensor and Failure on the passcode log "fallback ->
        // passcode failure" and reply with authentication failed.
        answer = passcodeAnswer_;
        shown += std::string(" -> passcode ") + answerName(answer);
      }
      // True when the passcode gave the final answer. The text search relies on no answer name
      // containing "passcode", so only the suffix added above can match.
      const bool passcode = !sensor || shown.find("passcode") != std::string::npos;
      switch (answer) {
        // Success leaves `error` empty, which is how the reply learns that authentication
        // succeeded.
        case Answer::Success: break;
        case Answer::Failure: error = svc::biometricsError(svc::LAErrorAuthenticationFailed); break;
        case Answer::Cancel: error = svc::biometricsError(svc::LAErrorUserCancel); break;
        case Answer::Fallback:
          // On the sensor, Fallback gets here only under the biometrics-only policy and is
          // reported as such; a passcode prompt has nothing further to fall back to, so there it
          // becomes a cancel.
          error = svc::biometricsError(passcode ? svc::LAErrorUserCancel : svc::LAErrorUserFallback);
          break;
      }
    } else {
      shown = "unavailable";
    }
  }
  // The reason is the app's own text, never a secret.
  vlm::log("velum-sim: biometrics \"" + localizedReason + "\" -> " + shown);
  // `error` is captured by value because the reply runs after this call's locals are gone. No lock
  // is held then, so the reply may call back into this object, even to prompt again.
  vlm::dispatchToMain([reply = std::move(reply), error] {
    if (reply) reply(error);
  });
}

}  // namespace vlm::sim
