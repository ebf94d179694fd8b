#pragma once
// `velum test`: the results a test page reports, written as TAP while they
// arrive and as JUnit XML at the end, and the plugin the page reports through
// (service "VelumTest", the page side is js/test.js).
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "shell/VLMPlugin.h"

class PageTestReport {
 public:
  struct Case {
    std::string name;
    bool passed = false;
    std::string details;
  };

  // Writes the TAP header to `tap` at once; every case follows as it is recorded.
  explicit PageTestReport(std::ostream& tap);

  // Cases recorded after the run ended (done or timed out) are ignored.
  void record(const std::string& name, bool passed, const std::string& details);
  // The page said done: the plan line closes the TAP stream.
  void finishDone();
  // The page did not say done in time: TAP's "Bail out!" with `reason`.
  void finishTimedOut(const std::string& reason);

  bool finished() const { return finished_; }
  const std::vector<Case>& cases() const { return cases_; }
  // 0 when the page said done and every case it reported passed, else 1.
  int exitStatus() const;
  // One <testsuite> named `suite`; a timeout is one more failing case.
  std::string junitXML(const std::string& suite) const;

 private:
  std::ostream& tap_;
  std::vector<Case> cases_;
  bool finished_ = false;
  bool done_ = false;
  std::string timeout_;
};

// The page's way into the test run. Only `velum test` registers it (under the
// service name "VelumTest"); config.xml cannot map it, since the registry does
// not know its class.
class VLMTestRunner : public VLMNamedPlugin<VLMTestRunner> {
 public:
  static constexpr const char* kClassName = "VLMTestRunner";
  static constexpr const char* kServiceName = "VelumTest";

  struct Hooks {
    std::function<void(const std::string& name, bool passed, const std::string& details)> report;
    std::function<void()> done;
    // Runs a control request of the simulated device ({"verb": ...}); answers
    // as the control socket does: {"ok": true, "text": ...} or {"ok": false, "error": ...}.
    std::function<Json(const Json& request)> control;
  };

  explicit VLMTestRunner(Hooks hooks) : hooks_(std::move(hooks)) {}
  const VLMActionTable& actions() const override;

  // [name, passed, details]
  void report(const VLMInvokedUrlCommand& command);
  // []
  void done(const VLMInvokedUrlCommand& command);
  // [verb, [arg...]] -> the verb's answer text, or an error with the refusal.
  void sim(const VLMInvokedUrlCommand& command);

 private:
  Hooks hooks_;
};
