// In-process costs of the bridge's two heavy paths, each next to the bare
// work it cannot avoid, so the overhead the shell adds shows as a ratio:
//
//   Batch/*   1,000 commands in one batch text (what a page in batch mode hands
//             over from nativeFetchMessages) decoded and run against a no-op
//             plugin, versus parsing the same text alone.
//   Result/*  a 1 MiB byte block answered as an "ArrayBuffer" result and turned
//             into the callback script, versus Base64-encoding the bytes alone.
//   Globalization/*  10,000 numberToString commands in one batch through the
//             shell queue to the Globalization service and back as callback
//             scripts, versus the service's own work alone and versus ICU
//             formatting the same numbers with one formatter.
//
// The ratios are printed at the end of the run, each from figures of that run
// (medians when --benchmark_repetitions is given).
#include <benchmark/benchmark.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "app/plugins.h"
#include "platform/runtime/Base64.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/JSONHelpers.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Sandbox.h"
#include "platform/ui/Application.h"
#include "platform/ui/WebView.h"
#include "plugins/location/Globalization.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMCommandQueue.h"
#include "shell/VLMInvokedUrlCommand.h"
#include "shell/VLMPlugin.h"
#include "shell/VLMPluginRegistry.h"
#include "shell/VLMCommandDelegateImpl.h"
#include "shell/VLMPluginResult.h"
#include "shell/VLMViewController.h"

namespace fs = std::filesystem;

#include "bench/support/BenchPlatform.h"

namespace {

using vlm::bench::BenchPlatform;
using vlm::bench::BenchWebView;

constexpr int kBatchCommands = 1000;
constexpr std::size_t kResultBytes = 1 << 20;

// ---- a platform with nothing on screen --------------------------------------

// ---- the plugin that does nothing -------------------------------------------

class BenchNoOp : public VLMNamedPlugin<BenchNoOp> {
 public:
  static constexpr const char* kClassName = "BenchNoOp";
  static inline std::size_t calls = 0;
  const VLMActionTable& actions() const override {
    static const VLMActionTable table = VLMActionTable::of<BenchNoOp>({{"noop", &BenchNoOp::noop}});
    return table;
  }
  void noop(const VLMInvokedUrlCommand& command) {
    ++calls;
    benchmark::DoNotOptimize(command.arguments());
  }
};

// ---- a shell on the bench platform, built once --------------------------------

struct Shell {
  fs::path bundle;
  fs::path home;
  BenchPlatform platform;
  std::shared_ptr<VLMViewController> controller;

  Shell() {
    vlm::adoptMainThread();
    bundle = makeTempDir("velum-bench-bundle-XXXXXX");
    home = makeTempDir("velum-bench-home-XXXXXX");
    write(bundle / "config.xml",
          "<?xml version='1.0' encoding='utf-8'?>\n"
          "<widget id=\"org.velum.bench\" version=\"1.0.0\">\n"
          "  <content src=\"index.html\"/>\n"
          "  <feature name=\"NoOp\"><param name=\"ios-package\" value=\"BenchNoOp\"/></feature>\n"
          "  <feature name=\"BridgeDemo\"><param name=\"ios-package\" value=\"BridgeDemo\"/></feature>\n"
          "  <feature name=\"Globalization\"><param name=\"ios-package\" value=\"VLMGlobalization\"/></feature>\n"
          "  <preference name=\"SplashScreenDelay\" value=\"0\"/>\n"
          "</widget>\n");
    fs::create_directories(bundle / "www");
    write(bundle / "www/index.html", "<html></html>");

    registerApplicationPlugins(VLMPluginRegistry::shared());
    VLMPluginRegistry::shared().registerClass(BenchNoOp::kClassName, [] { return std::make_shared<BenchNoOp>(); });
    vlm::Sandbox::setHome(home.string());
    vlm::Bundle::setMainBundle(bundle.string());
    controller = VLMViewController::create(platform);
    controller->view();
    vlm::drainMainLoop();
  }

  ~Shell() {
    controller.reset();
    vlm::drainMainLoop();
    std::error_code ec;
    fs::remove_all(bundle, ec);
    fs::remove_all(home, ec);
  }

  static fs::path makeTempDir(const char* pattern) {
    char* made = g_dir_make_tmp(pattern, nullptr);
    if (!made) throw std::runtime_error("cannot make a temporary folder");
    fs::path path = made;
    g_free(made);
    return path;
  }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
};

Shell& shell() {
  static Shell instance;
  return instance;
}

// The text a page in batch mode hands over: JSON.stringify of its queue.
const std::string& batchText() {
  static const std::string text = [] {
    Json batch = Json::array();
    for (int i = 0; i < kBatchCommands; ++i) {
      batch.push_back(Json::array({"NoOp" + std::to_string(500000000 + i), "NoOp", "noop", Json::array({i})}));
    }
    return batch.dump();
  }();
  return text;
}

constexpr int kFormats = 10000;

double formatted(int i) { return 1234.5 + i; }

const std::string& globalizationBatchText() {
  static const std::string text = [] {
    Json batch = Json::array();
    for (int i = 0; i < kFormats; ++i) {
      batch.push_back(Json::array({"Globalization" + std::to_string(700000000 + i), "Globalization", "numberToString",
                                   Json::array({{{"number", formatted(i)}, {"options", {{"type", "decimal"}}}}})}));
    }
    return batch.dump();
  }();
  return text;
}

const Bytes& resultBytes() {
  static const Bytes bytes = [] {
    Bytes b(kResultBytes);
    std::mt19937 random(42);
    for (auto& byte : b) byte = static_cast<std::uint8_t>(random());
    return b;
  }();
  return bytes;
}

// Time per iteration of each finished benchmark, by name.
std::map<std::string, double> gMeans;

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Every benchmark here reports in microseconds, so the figures compare
    // directly. With --benchmark_repetitions the median of the repetitions is
    // used (it arrives after them and replaces the last one's figure).
    for (const auto& run : runs) {
      const bool iteration = run.run_type == Run::RT_Iteration && run.iterations > 0;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (iteration || median) gMeans[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// ---- Batch --------------------------------------------------------------------

// The shell's own path: a text this long is decoded on a background thread,
// which hands the decoded batch back to the main thread, where executePending
// runs the commands. The main loop is iterated (blocking, like the shell's)
// until the no-op plugin has seen every command.
void Batch_ShellQueue(benchmark::State& state) {
  auto queue = shell().controller->commandQueue();
  const std::string& text = batchText();
  for (auto _ : state) {
    const std::size_t target = BenchNoOp::calls + kBatchCommands;
    queue->enqueueCommandBatch(text);
    queue->executePending();  // what a caller does after enqueueing; nothing is decoded yet
    while (BenchNoOp::calls < target) g_main_context_iteration(nullptr, TRUE);
  }
  state.SetItemsProcessed(state.iterations() * kBatchCommands);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The same work with the thread hop left out: parse, decode each command and
// run it through VLMCommandQueue::execute on this thread.
void Batch_DecodeAndExecuteInline(benchmark::State& state) {
  auto queue = shell().controller->commandQueue();
  const std::string& text = batchText();
  for (auto _ : state) {
    auto batch = vlm_JSONObject(text);
    for (const auto& entry : *batch) {
      auto command = VLMInvokedUrlCommand::commandFromJson(entry);
      queue->execute(*command);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatchCommands);
}

// The floor: parsing the batch text and nothing else.
void Batch_ParseOnly(benchmark::State& state) {
  const std::string& text = batchText();
  for (auto _ : state) {
    auto batch = vlm_JSONObject(text);
    benchmark::DoNotOptimize(batch);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// ---- Result -------------------------------------------------------------------

// The callback text as sendPluginResult builds it.
std::string callbackScript(const VLMPluginResult::Ptr& result, const std::string& callbackId) {
  return VLMCommandDelegateImpl::callbackScript(result, callbackId);
}

void Result_EncodeCallback(benchmark::State& state) {
  const Bytes& bytes = resultBytes();
  for (auto _ : state) {
    auto result = VLMPluginResult::resultWithStatusMessageAsArrayBuffer(VLMCommandStatus::OK, bytes);
    std::string js = callbackScript(result, "BridgeDemo123456789");
    benchmark::DoNotOptimize(js);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// The whole of sendPluginResult on the shell, up to the script reaching the
// web view (it is evaluated on a later main-loop turn, as in the shell).
void Result_SendPluginResult(benchmark::State& state) {
  const Bytes& bytes = resultBytes();
  auto delegate = shell().controller->commandDelegate();
  auto& webView = *shell().platform.webView;
  const std::optional<std::string> callbackId = "BridgeDemo123456789";
  for (auto _ : state) {
    const std::size_t target = webView.evaluations + 1;
    delegate->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsArrayBuffer(VLMCommandStatus::OK, bytes),
                               callbackId);
    while (webView.evaluations < target) g_main_context_iteration(nullptr, TRUE);
    benchmark::DoNotOptimize(webView.lastScript);
  }
  vlm::drainMainLoop();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// The floor: Base64 of the bytes and nothing else.
void Result_Base64Only(benchmark::State& state) {
  const Bytes& bytes = resultBytes();
  for (auto _ : state) {
    std::string text = vlm::base64Encode(bytes);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// ---- Globalization -----------------------------------------------------------

// The whole path: the batch decoded, each command run by the service, each
// answer turned into the callback script the page would evaluate.
void Globalization_BatchThroughBridge(benchmark::State& state) {
  auto queue = shell().controller->commandQueue();
  auto& view = shell().platform.webView;
  const std::string& text = globalizationBatchText();
  for (auto _ : state) {
    const std::size_t target = view->evaluations + kFormats;
    queue->enqueueCommandBatch(text);
    queue->executePending();
    while (view->evaluations < target) g_main_context_iteration(nullptr, TRUE);
  }
  state.SetItemsProcessed(state.iterations() * kFormats);
}

// The service's own work for the same commands: a formatter for the locale and
// the number formatted, answer by answer.
void Globalization_ServiceWorkOnly(benchmark::State& state) {
  const vlm::services::LocalePreferences locale;  // en_US, UTC
  for (auto _ : state) {
    for (int i = 0; i < kFormats; ++i) {
      auto answer = vlm::globalization::run(
          "numberToString", Json::array({{{"number", formatted(i)}, {"options", {{"type", "decimal"}}}}}), locale, 0);
      benchmark::DoNotOptimize(answer);
    }
  }
  state.SetItemsProcessed(state.iterations() * kFormats);
}

// ICU alone: one formatter, the same numbers.
void Globalization_ICUDirect(benchmark::State& state) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> formatter(icu::NumberFormat::createInstance(icu::Locale("en_US"), status));
  for (auto _ : state) {
    for (int i = 0; i < kFormats; ++i) {
      icu::UnicodeString out;
      formatter->format(formatted(i), out);
      std::string text;
      benchmark::DoNotOptimize(out.toUTF8String(text));
    }
  }
  state.SetItemsProcessed(state.iterations() * kFormats);
}

BENCHMARK(Globalization_BatchThroughBridge)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Globalization_ServiceWorkOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Globalization_ICUDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Batch_ShellQueue)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Batch_DecodeAndExecuteInline)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Batch_ParseOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Result_EncodeCallback)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Result_SendPluginResult)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Result_Base64Only)->Unit(benchmark::kMicrosecond)->UseRealTime();

void printRatio(const char* what, const std::string& measured, const std::string& floor, double target) {
  auto m = gMeans.find(measured);
  auto f = gMeans.find(floor);
  if (m == gMeans.end() || f == gMeans.end() || f->second <= 0) return;
  const double ratio = m->second / f->second;
  std::printf("ratio %-40s %6.2f  (target <= %.2f: %s)\n", (what + std::string(":")).c_str(), ratio, target,
              ratio <= target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Built before timing starts: the shell, the batch text and the bytes.
  shell();
  batchText();
  resultBytes();
  // The checks below are what keeps the ratios honest: every path must do its work.
  {
    const std::size_t before = BenchNoOp::calls;
    auto queue = shell().controller->commandQueue();
    queue->enqueueCommandBatch(batchText());
    if (!vlm::spinUntil([&] { return BenchNoOp::calls == before + kBatchCommands; })) {
      std::fprintf(stderr, "bridge_bench: the batch did not reach the no-op plugin\n");
      return 1;
    }
    auto result = VLMPluginResult::resultWithStatusMessageAsArrayBuffer(VLMCommandStatus::OK, resultBytes());
    const std::string js = callbackScript(result, "BridgeDemo1");
    const std::string expected = "velum.require('velum/exec').nativeCallback('BridgeDemo1',1,{\"VLMType\":\"ArrayBuffer\",\"data\":\"" +
                                 vlm::base64Encode(resultBytes()) + "\"},0, 0)";
    if (js != expected) {
      std::fprintf(stderr, "bridge_bench: the callback text is not what the page expects\n");
      return 1;
    }
    auto& view = shell().platform.webView;
    const std::size_t evaluated = view->evaluations;
    queue->enqueueCommandBatch(globalizationBatchText());
    if (!vlm::spinUntil([&] { return view->evaluations == evaluated + kFormats; }) ||
        view->lastScript.find("{\"value\":\"11,233.5\"}") == std::string::npos) {
      std::fprintf(stderr, "bridge_bench: the globalization batch was not answered as expected: %s\n",
                   view->lastScript.c_str());
      return 1;
    }
  }

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  printRatio("batch, shell queue / parse only", "Batch_ShellQueue", "Batch_ParseOnly", 2.0);
  printRatio("batch, inline decode+execute / parse only", "Batch_DecodeAndExecuteInline", "Batch_ParseOnly", 2.0);
  printRatio("result, callback text / base64 only", "Result_EncodeCallback", "Result_Base64Only", 1.5);
  printRatio("result, sendPluginResult / base64 only", "Result_SendPluginResult", "Result_Base64Only", 1.5);
  for (const char* floor : {"Globalization_ServiceWorkOnly", "Globalization_ICUDirect"}) {
    auto m = gMeans.find("Globalization_BatchThroughBridge");
    auto f = gMeans.find(floor);
    if (m != gMeans.end() && f != gMeans.end() && f->second > 0)
      std::printf("ratio %-40s %6.2f  (reported)\n", ("10,000 formats, bridge / " + std::string(floor)).c_str(),
                  m->second / f->second);
  }
  benchmark::Shutdown();
  return 0;
}
