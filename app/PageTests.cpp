/*
 * Keeps the results of a test page and writes them in two forms: TAP lines as each case arrives,
 * and a JUnit document built on request from the same stored cases. The plugin half knows nothing
 * of the report; it checks what the page sent and passes it to the hooks it was constructed with.
 * A report ends once, by finishDone or finishTimedOut, and whichever comes first wins: later calls
 * change nothing. Exit status and XML are worked out from the stored state, so they are meant to
 * be read after the end.
 */
#include "app/PageTests.h"

#include "platform/runtime/MainLoop.h"
#include "platform/sim/SimControl.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMPluginResult.h"

namespace {

// A TAP description is one line, and "#" would start a directive.
std::string tapDescription(const std::string& name) {
  std::string out;
  for (char c : name) {
    // A line break here would end the TAP line early. With both rules, "a", a newline and "b #1"
    // become "a b \#1".
    if (c == '\n' || c == '\r') out += ' ';
    else if (c == '#') out += "\\#";
    else out += c;
  }
  return out;
}

// Details go into the case's YAML block as a literal block scalar, which
// takes any text once each line is indented.
std::string tapDetailsBlock(std::string details) {
  while (!details.empty() && (details.back() == '\n' || details.back() == '\r')) details.pop_back();
  // The text sits four spaces in, two deeper than its key, and "|-" keeps a reader from adding a
  // final newline to it.
  std::string out = "  ---\n  message: |-\n    ";
  for (char c : details) {
    // Dropping the carriage return turns CRLF into a plain newline, so the indent below follows
    // each line break exactly once.
    if (c == '\r') continue;
    out += c;
    if (c == '\n') out += "    ";
  }
  return out + "\n  ...\n";
}

std::string xmlEscaped(const std::string& text) {
  std::string out;
  // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be negative
  // and fall under the 0x20 test below.
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': case '\n': case '\r': out += static_cast<char>(c); break;
      default:
        // XML 1.0 has no way to write the other control characters.
        if (c < 0x20) out += "\xEF\xBF\xBD";
        else out += static_cast<char>(c);
    }
  }
  return out;
}

// Both arguments are raw text and are escaped here; a caller that escaped them first would get
// "&amp;lt;" for "<".
std::string failureElement(const std::string& message, const std::string& body) {
  return "      <failure message=\"" + xmlEscaped(message) + "\">" + xmlEscaped(body) + "</failure>\n";
}

}  // namespace

// ---- the report ----

PageTestReport::PageTestReport(std::ostream& tap) : tap_(tap) { tap_ << "TAP version 13" << std::endl; }

void PageTestReport::record(const std::string& name, bool passed, const std::string& details) {
  if (finished_) return;
  // Stored before its line is written, so the new size is the case's number, counted from 1.
  cases_.push_back({name, passed, details});
  tap_ << (passed ? "ok " : "not ok ") << cases_.size() << " - " << tapDescription(name) << "\n";
  if (!passed && !details.empty()) tap_ << tapDetailsBlock(details);
  // Without the flush a reader on a pipe could see nothing until the buffer fills or the run ends.
  tap_.flush();
}

void PageTestReport::finishDone() {
  if (finished_) return;
  finished_ = done_ = true;
  // TAP allows the plan at the end, which is needed here because the number of cases is not known
  // earlier. A run without cases gives "1..0".
  tap_ << "1.." << cases_.size() << std::endl;
}

void PageTestReport::finishTimedOut(const std::string& reason) {
  if (finished_) return;
  // done_ stays false, which makes the exit status 1 even if every recorded case passed.
  finished_ = true;
  // junitXML recognises a timeout by this text, so the reason must not be empty.
  timeout_ = reason;
  tap_ << "Bail out! " << tapDescription(reason) << std::endl;
}

int PageTestReport::exitStatus() const {
  // Covers a timeout as well as a run still open. Once done, a report without cases counts as
  // success.
  if (!done_) return 1;
  for (const auto& c : cases_)
    if (!c.passed) return 1;
  return 0;
}

std::string PageTestReport::junitXML(const std::string& suite) const {
  // Three cases, one of them failed, and then a timeout give 2 failures and 4 tests.
  std::size_t failures = timeout_.empty() ? 0 : 1;
  for (const auto& c : cases_) failures += c.passed ? 0 : 1;
  const std::size_t tests = cases_.size() + (timeout_.empty() ? 0 : 1);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"" + std::to_string(tests) +
                    "\" failures=\"" + std::to_string(failures) + "\">\n  <testsuite name=\"" + xmlEscaped(suite) +
                    "\" tests=\"" + std::to_string(tests) + "\" failures=\"" + std::to_string(failures) + "\">\n";
  for (const auto& c : cases_) {
    const std::string head = "    <testcase classname=\"" + xmlEscaped(suite) + "\" name=\"" + xmlEscaped(c.name) + "\"";
    if (c.passed) {
      xml += head + "/>\n";
    } else {
      // Without a newline find gives npos and substr takes the whole text. Details that are empty
      // or start with a newline leave this empty, and the message becomes "failed".
      const std::string firstLine = c.details.substr(0, c.details.find('\n'));
      xml += head + ">\n" + failureElement(firstLine.empty() ? "failed" : firstLine, c.details) + "    </testcase>\n";
    }
  }
  if (!timeout_.empty()) {
    xml += "    <testcase classname=\"" + xmlEscaped(suite) + "\" name=\"velum.test.done()\">\n" +
           failureElement(timeout_, timeout_) + "    </testcase>\n";
  }
  return xml + "  </testsuite>\n</testsuites>\n";
}

// ---- the plugin ----

const VLMActionTable& VLMTestRunner::actions() const {
  // Built on the first call and shared by all instances. That works because it holds member
  // pointers, not objects, and the returned reference stays valid.
  static const VLMActionTable table = VLMActionTable::of<VLMTestRunner>({
      {"report", &VLMTestRunner::report},
      {"done", &VLMTestRunner::done},
      {"sim", &VLMTestRunner::sim},
  });
  return table;
}

void VLMTestRunner::report(const VLMInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  const Json name = command.argumentAtIndex(0, nullptr, VLMArgumentClass::String);
  if (!name.is_string() || name.get_ref<const std::string&>().empty()) {
    if (delegate && command.callbackId())
      delegate->sendPluginResult(
          VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error, "report needs a case name"),
          command.callbackId());
    return;
  }
  // The default is false, so a case sent without a verdict is recorded as failed.
  const bool passed = command.argumentAtIndex(1, false, VLMArgumentClass::Boolean).get<bool>();
  const std::string details = command.argumentAtIndex(2, "", VLMArgumentClass::String).get<std::string>();
  if (hooks_.report) hooks_.report(name.get<std::string>(), passed, details);
  // js/test.js reports without callbacks; a page calling exec itself may want an answer.
  if (delegate && command.callbackId()) delegate->sendPluginResult(VLMPluginResult::resultWithStatus(VLMCommandStatus::OK), command.callbackId());
}

void VLMTestRunner::done(const VLMInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  // Answered before the hook runs, the reverse of report, so the reply does not depend on what the
  // hook does to the run.
  if (delegate && command.callbackId())
    delegate->sendPluginResult(VLMPluginResult::resultWithStatus(VLMCommandStatus::OK), command.callbackId());
  if (hooks_.done) hooks_.done();
}

void VLMTestRunner::sim(const VLMInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  // Captures locals by reference, so it may be used only until this method returns, not in the
  // task dispatched below.
  auto answerError = [&](const std::string& text) {
    delegate->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error, text),
                               command.callbackId());
  };
  const Json verb = command.argumentAtIndex(0, nullptr, VLMArgumentClass::String);
  if (!verb.is_string()) return answerError("sim needs a verb");
  // The page's arguments are the words `velum sim` would be given, so both
  // are checked against the same table.
  std::vector<std::string> words;
  // Arguments that are not strings become their JSON text: 37.5 is passed on as "37.5" and true as
  // "true".
  for (const auto& argument : command.argumentAtIndex(1, Json::array(), VLMArgumentClass::Array))
    words.push_back(argument.is_string() ? argument.get<std::string>() : argument.dump());
  auto request = vlm::sim::controlRequestFromWords(verb.get<std::string>(), words);
  if (auto* problem = std::get_if<std::string>(&request)) return answerError(*problem);
  // Tested after the words, so a malformed request gets its own message even in a run without a
  // simulated device.
  if (!hooks_.control) return answerError("the simulated device cannot be driven in this run");
  // A verb may fire document events or open dialogs: it runs between
  // commands, as a request on the control socket would.
  vlm::dispatchToMain([weak = std::weak_ptr<VLMCommandDelegate>(delegate), control = hooks_.control,
                       request = std::get<Json>(std::move(request)), callbackId = command.callbackId()] {
    // By now the plugin may be gone, so the task works on its own copies of the hook, request and
    // callback id. The verb runs even if the delegate has gone too; then only the answer is
    // dropped.
    const Json answer = control(request);
    auto delegate = weak.lock();
    if (!delegate) return;
    const bool ok = answer.value("ok", false);
    delegate->sendPluginResult(
        VLMPluginResult::resultWithStatusMessageAsString(
            ok ? VLMCommandStatus::OK : VLMCommandStatus::Error,
            ok ? answer.value("text", std::string()) : answer.value("error", std::string("refused"))),
        callbackId);
  });
}
