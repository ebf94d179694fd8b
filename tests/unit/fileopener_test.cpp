// FileOpener2: how the path argument becomes a file, when the answer comes
// (only when the viewer or menu goes away), and what overlapping opens get.
#include <gtest/gtest.h>

#include "platform/runtime/MainLoop.h"
#include "plugins/files/FileOpener2.h"
#include "shell/VLMCommandQueue.h"
#include "tests/support/ShellFixture.h"

using vlm::test::ShellFixture;
using vlm::ui::DocumentPresentationResult;

namespace {

// Drives the FileOpener2 plugin through the command queue and checks what the page hears back.
// open() sends a command under a fresh callback id and drains the main loop; answerFor() looks
// that id up among the scripts the web view evaluated, and answered() waits for it to turn up.
// With documentAnswer set, the fake platform ends each presentation by itself with that result;
// otherwise a test ends it by calling the completion kept in openDocuments. The last test does
// without the fixture and checks what the base Platform replies.
class FileOpenerTest : public ShellFixture {
 protected:
  void SetUp() override {
    makeBundle(configWith(R"(<feature name="FileOpener2"><param name="ios-package" value="FileOpener2"/></feature>)"));
    loadController();
    plugin = std::dynamic_pointer_cast<FileOpener2>(controller->getCommandInstance("FileOpener2"));
    ASSERT_NE(plugin, nullptr);
    file = sandboxDir.write("Documents/my report.pdf", "%PDF-1.4");
  }

  // Sends open and lets the main loop run its part; answers the callback id.
  std::string open(Json arguments) {
    const std::string id = "FileOpener2" + std::to_string(++serial);
    controller->commandQueue()->execute(VLMInvokedUrlCommand(std::move(arguments), id, "FileOpener2", "open"));
    vlm::drainMainLoop();
    return id;
  }

  // The answer the page got for `id`: "<status>:<message JSON>", or "" while there is none.
  std::string answerFor(const std::string& id) const {
    // The closing quote and comma belong to the search text, so looking for FileOpener21 cannot
    // match a script for FileOpener211.
    const std::string head = "nativeCallback('" + id + "',";
    for (const auto& script : webView()->evaluatedScripts) {
      const auto at = script.find(head);
      if (at == std::string::npos) continue;
      const auto statusEnd = script.find(',', at + head.size());
      // The message is JSON and may hold commas, so its end is found from the back: in
      // nativeCallback('id',9,{...},K, 0) the inner rfind stops at ", 0)" and the outer one at the
      // comma before K.
      const auto keep = script.rfind(',', script.rfind(", 0)") - 1);
      // Parsing the message and dumping it again removes spacing differences, so tests can compare
      // plain strings.
      return script.substr(at + head.size(), statusEnd - at - head.size()) + ":" +
             Json::parse(script.substr(statusEnd + 1, keep - statusEnd - 1)).dump();
    }
    return "";
  }

  // The wait gives up after a second; the result is then "", which matches none of the expected
  // answers, so a missing answer shows as a failed comparison.
  std::string answered(const std::string& id) {
    vlm::spinUntil([&] { return !answerFor(id).empty(); }, std::chrono::milliseconds(1000));
    return answerFor(id);
  }

  std::shared_ptr<FileOpener2> plugin;
  std::string file;
  int serial = 0;
};

const std::string kMissing = R"(9:{"status":"9","message":"File does not exist"})";
const std::string kUnsupported = R"(9:{"status":"9","message":"Could not handle UTI"})";
const std::string kCancelled = R"(9:{"status":"9","message":"Cancelled"})";

TEST_F(FileOpenerTest, PathFormsBecomeTheSameFile) {
  platform.documentAnswer = DocumentPresentationResult::Closed;
  // The form all four spellings must reach in the log: the space is escaped exactly once, so a
  // path that already holds %20 must not become %2520.
  const std::string escaped = sandboxDir.path() + "/Documents/my%20report.pdf";
  const struct {
    std::string path;
    const char* logLine;
  } cases[] = {
      {file, "Path parameter not encoded. Building file URL encoding it..."},
      {"file://" + file, "Path parameter not encoded. Building file URL encoding it..."},
      {"file://" + escaped, "Path parameter already encoded. Building file URL without encoding it..."},
      {escaped, "Path parameter already encoded. Building file URL without encoding it..."},
  };
  for (const auto& c : cases) {
    // Without this, a line logged for an earlier case could satisfy the checks of a later one.
    log.clear();
    EXPECT_EQ(answered(open({c.path, "application/pdf", true})), "1:\"\"") << c.path;
    EXPECT_TRUE(log.contains(c.logLine)) << c.path;
    EXPECT_TRUE(log.contains("looking for file at file://" + escaped)) << c.path;
    // Whatever the spelling, the plugin ends up with the plain path, with %20 turned back into a
    // space.
    EXPECT_EQ(plugin->localFile(), file);
  }
  EXPECT_EQ(platform.presentedDocuments.back(), "preview " + file + " application/pdf");
}

TEST_F(FileOpenerTest, AMissingFileIsAnsweredAtOnceWithoutAViewer) {
  EXPECT_EQ(answered(open({sandboxDir.path() + "/nothing.pdf", ""})), kMissing);
  // A lone percent sign is not a valid escape; it still ends as a missing file and not as some
  // other error.
  EXPECT_EQ(answered(open({"%", ""})), kMissing);
  EXPECT_TRUE(platform.presentedDocuments.empty());
}

TEST_F(FileOpenerTest, APreviewIsAnsweredOnlyWhenItCloses) {
  const std::string id = open({file, ""});  // two arguments: a preview, the type from the extension
  ASSERT_EQ(platform.presentedDocuments, (std::vector<std::string>{"preview " + file + " application/pdf"}));
  vlm::drainMainLoop();
  // A further turn of the main loop brings no answer while the viewer is open, so the callback
  // really hangs on the completion called next.
  EXPECT_EQ(answerFor(id), "");
  platform.openDocuments.at(0)(DocumentPresentationResult::Closed);
  EXPECT_EQ(answered(id), "1:\"\"");
  // The viewer going away twice answers once.
  platform.openDocuments.at(0)(DocumentPresentationResult::Closed);
  vlm::drainMainLoop();
  std::size_t answers = 0;
  // Each matching script adds one; the quotes around the id keep longer ids out of the count.
  for (const auto& script : webView()->evaluatedScripts) answers += script.find("'" + id + "'") != std::string::npos;
  EXPECT_EQ(answers, 1u);
}

TEST_F(FileOpenerTest, TheMenuAnswersForEveryEnding) {
  const struct {
    DocumentPresentationResult ending;
    std::string answer;
  } cases[] = {
      {DocumentPresentationResult::Closed, "1:\"\""},
      {DocumentPresentationResult::Cancelled, "1:\"\""},
      {DocumentPresentationResult::Unsupported, kUnsupported},
  };
  // For the menu, Cancelled counts as success just like Closed; of these endings only Unsupported
  // gives an error.
  for (const auto& c : cases) {
    platform.documentAnswer = c.ending;
    // The third argument, false, asks for the menu instead of the preview. The given type is
    // passed on unchanged, although the file name ends in .pdf.
    EXPECT_EQ(answered(open({file, "text/x-velum-odd", false, {10, 20}})), c.answer);
    EXPECT_EQ(platform.presentedDocuments.back(), "menu " + file + " text/x-velum-odd");
  }
}

TEST_F(FileOpenerTest, ASecondOpenCancelsTheFirst) {
  const std::string first = open({file, "application/pdf"});
  const std::string second = open({file, "application/pdf"});
  // The second open itself ends the first one's wait: no viewer has been closed yet, and the
  // second must stay unanswered.
  EXPECT_EQ(answered(first), kCancelled);
  EXPECT_EQ(answerFor(second), "");
  ASSERT_EQ(platform.openDocuments.size(), 2u);
  // The first viewer closing later says nothing to anyone.
  platform.openDocuments[0](DocumentPresentationResult::Closed);
  vlm::drainMainLoop();
  EXPECT_EQ(answerFor(second), "");
  platform.openDocuments[1](DocumentPresentationResult::Closed);
  EXPECT_EQ(answered(second), "1:\"\"");
  EXPECT_EQ(answerFor(first), kCancelled);
}

TEST(FileOpenerPlatform, ABackendWithoutViewersCannotHandleTheType) {
  // FakePlatform brings its own presentDocumentPreview, so this override calls the base class by
  // its qualified name to put the default behaviour under test.
  class Bare : public vlm::test::FakePlatform {
   public:
    void presentDocumentPreview(const std::string& path, const std::string& mimeType,
                                vlm::ui::DocumentPresentationCompletion completion) override {
      vlm::ui::Platform::presentDocumentPreview(path, mimeType, std::move(completion));
    }
  } bare;
  // Empty until the completion runs. No main loop is turned before the check, so the base class
  // has to call it before returning.
  std::optional<DocumentPresentationResult> result;
  bare.presentDocumentPreview("/x", "", [&](DocumentPresentationResult r) { result = r; });
  EXPECT_EQ(result, DocumentPresentationResult::Unsupported);
}

}  // namespace
