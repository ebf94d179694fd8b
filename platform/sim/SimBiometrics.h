#pragma once
// The simulated sensor: its kind, the enrolled set and the user's answer are
// set by tests or the scenario; every prompt is logged (reason and answer)
// and answered on a later main-loop turn, as a person would.
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/runtime/Json.h"
#include "platform/services/Biometrics.h"

namespace vlm::sim {

class SimBiometrics : public vlm::services::Biometrics {
 public:
  enum class Answer { Success, Failure, Cancel, Fallback };

  // Settings; safe from any thread.
  void setBiometryType(vlm::services::BiometryType type);
  void setEnrolled(std::set<std::string> enrolled);
  void setAnswer(Answer answer);
  // The device passcode: whether one is set, and the answer to its prompt
  // (Fallback counts as Cancel there).
  void setPasscode(bool isSet, Answer answer = Answer::Success);
  // {"type": "none"|"touch"|"face", "enrolled": [...], "answer": "success"|"failure"|"cancel"|"fallback",
  //  "passcodeSet": true, "passcodeAnswer": "success"}; members left out keep their value.
  void applyScenario(const Json& biometrics);
  static std::optional<Answer> answerFromName(const std::string& name);

  // What the last prompt showed (tests).
  struct Prompt {
    std::string reason;
    std::optional<std::string> fallbackTitle;
    vlm::services::LAPolicy policy;
  };
  std::optional<Prompt> lastPrompt() const;
  int promptCount() const;

  std::optional<vlm::services::BiometricsError> canEvaluatePolicy(vlm::services::LAPolicy policy) override;
  vlm::services::BiometryType biometryType() override;
  std::optional<Bytes> evaluatedPolicyDomainState() override;
  void evaluatePolicy(vlm::services::LAPolicy policy, const std::string& localizedReason,
                      const std::optional<std::string>& fallbackTitle, Reply reply) override;

 private:
  std::optional<vlm::services::BiometricsError> canEvaluateLocked(vlm::services::LAPolicy policy) const;

  mutable std::mutex mutex_;
  vlm::services::BiometryType type_ = vlm::services::BiometryType::TouchID;
  std::set<std::string> enrolled_{"right-index"};
  Answer answer_ = Answer::Success;
  bool passcodeSet_ = true;
  Answer passcodeAnswer_ = Answer::Success;
  std::optional<Prompt> lastPrompt_;
  int prompts_ = 0;
};

}  // namespace vlm::sim
