// The native HTTP plugin against the bare transfers it stands on:
//
//   Http_AddedTimePerRequest  1,000 VelumHttpPlugin get: of a small body, each
//       sent as the page would (a command through the view controller's queue)
//       and waited for until its answer reaches the web view, against 1,000
//       curl_easy_perform of the same URL on one reused easy handle. The two
//       sides take turns request by request, so both meet the same moments of
//       load on a shared machine. The figure is the shell's added time per
//       request: (plugin total - libcurl total) / 1,000, in microseconds.
//   Http_GetsFrom1msServer  the same pairing, 500 times, against a server that
//       answers after 1 ms (a near server that does some work): the ratio of
//       the plugin's total to plain libcurl's.
//   Http_ConcurrentWithTimer  50 get: sent at once while a 10 ms main-loop
//       timer notes its worst lateness: requests must overlap and none may hold
//       the main thread.
//   Http_Download100MiB  downloadFile: of 100 MiB against libcurl writing the
//       same transfer to a file.
//
// Every side talks to the same server: a small HTTP/1.1 keep-alive responder on
// 127.0.0.1 in this process (one thread per connection), so none pays for a
// slow server. The sums of each side's times are the counters, and the ratios
// are printed at the end (medians when --benchmark_repetitions is given).
// Every answer is checked (the body, the file size), so a failing path cannot
// pass for a fast one.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <glib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/plugins.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Sandbox.h"
#include "platform/ui/Application.h"
#include "platform/ui/WebView.h"
#include "shell/VLMCommandQueue.h"
#include "shell/VLMInvokedUrlCommand.h"
#include "shell/VLMPluginRegistry.h"
#include "shell/VLMViewController.h"

namespace fs = std::filesystem;

#include "bench/support/BenchPlatform.h"
#include "platform/sim/SimDeviceServices.h"

namespace {

using vlm::bench::BenchPlatform;
using vlm::bench::BenchWebView;

constexpr int kRequests = 1000;
constexpr int kDelayedRequests = 500;
constexpr const char* kBody = "hello from the bench server\n";
constexpr int kConcurrent = 50;
constexpr int kSlowMs = 100;
constexpr std::size_t kBigBytes = std::size_t{100} << 20;

fs::path makeTempDir(const char* pattern) {
  char* made = g_dir_make_tmp(pattern, nullptr);
  if (!made) throw std::runtime_error("cannot make a temporary folder");
  fs::path path = made;
  g_free(made);
  return path;
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// ---- the server ---------------------------------------------------------------------

// Answers every request head with the same small body and keeps the
// connection open; requests here carry no body, so a head ends the request.
class LocalServer {
 public:
  LocalServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    std::thread([this] { acceptLoop(); }).detach();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void acceptLoop() {
    for (;;) {
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      std::thread([client] { serve(client); }).detach();
    }
  }

  static bool sendAll(int client, const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = ::send(client, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // "/small": the small body; "/after1ms": the same after 1 ms; "/slow": the
  // same after kSlowMs, so concurrent requests overlap on the wire; "/big":
  // kBigBytes of 'x'.
  static bool answer(int client, const std::string& path) {
    if (path == "/big") {
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                               std::to_string(kBigBytes) + "\r\n\r\n";
      if (!sendAll(client, head.data(), head.size())) return false;
      static const std::string chunk(1 << 20, 'x');
      for (std::size_t sent = 0; sent < kBigBytes; sent += chunk.size())
        if (!sendAll(client, chunk.data(), std::min(chunk.size(), kBigBytes - sent))) return false;
      return true;
    }
    if (path == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(kSlowMs));
    if (path == "/after1ms") std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string body = kBody;
    const std::string text = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    return sendAll(client, text.data(), text.size());
  }

  static void serve(int client) {
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending;
    char buffer[8192];
    for (;;) {
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
        // "GET /path HTTP/1.1": the path is the second word.
        std::size_t start = pending.find(' ') + 1;
        std::string path = pending.substr(start, pending.find(' ', start) - start);
        pending.erase(0, end + 4);
        if (!answer(client, path)) {
          ::close(client);
          return;
        }
      }
    }
    ::close(client);
  }

  int listener_ = -1;
  int port_ = 0;
};

LocalServer& server() {
  static LocalServer instance;
  return instance;
}

// ---- a platform with nothing on screen ---------------------------------------------


// ---- the shell, built once ------------------------------------------------------------

struct Shell {
  fs::path bundle;
  fs::path home;
  BenchPlatform platform;
  std::shared_ptr<VLMViewController> controller;
  long long nextCallback = 100000000;
  std::size_t okWithBody = 0;  // OK answers that carry the small body

  Shell() {
    vlm::adoptMainThread();
    bundle = makeTempDir("velum-http-bench-bundle-XXXXXX");
    home = makeTempDir("velum-http-bench-home-XXXXXX");
    writeFile(bundle / "config.xml",
              "<?xml version='1.0' encoding='utf-8'?>\n"
              "<widget id=\"org.velum.bench\" version=\"1.0.0\">\n"
              "  <content src=\"index.html\"/>\n"
              "  <feature name=\"VelumHttpPlugin\"><param name=\"ios-package\" value=\"VelumHttpPlugin\"/></feature>\n"
              "  <preference name=\"SplashScreenDelay\" value=\"0\"/>\n"
              "</widget>\n");
    fs::create_directories(bundle / "www");
    writeFile(bundle / "www/index.html", "<html></html>");

    registerApplicationPlugins(VLMPluginRegistry::shared());
    vlm::Sandbox::setHome(home.string());
    vlm::Bundle::setMainBundle(bundle.string());
    // The simulated device's services hand out the process's real HTTP client.
    platform.setServices(std::make_shared<vlm::sim::SimDeviceServices>());
    controller = VLMViewController::create(platform);
    controller->view();
    platform.webView->onEvaluate = [this](const std::string& script) {
      if (script.find("',1,") != std::string::npos && script.find("hello from the bench server") != std::string::npos)
        ++okWithBody;
    };
    vlm::drainMainLoop();
  }

  ~Shell() {
    controller.reset();
    vlm::drainMainLoop();
    std::error_code ec;
    fs::remove_all(bundle, ec);
    fs::remove_all(home, ec);
  }

  // Hands a command to the queue as the page would; the answer comes later.
  std::string send(const char* action, Json arguments) {
    const std::string callbackId = std::string("VelumHttpPlugin") + std::to_string(nextCallback++);
    auto command = VLMInvokedUrlCommand::commandFromJson(
        Json::array({callbackId, "VelumHttpPlugin", action, std::move(arguments)}));
    controller->commandQueue()->execute(*command);
    return callbackId;
  }

  // Runs the main loop (blocking, as the shell's does) until `count` more
  // answers have reached the web view.
  void waitForAnswers(std::size_t from, std::size_t count) {
    while (platform.webView->evaluations < from + count) g_main_context_iteration(nullptr, TRUE);
  }

  // A get: and its answer. True when it is an OK result carrying the body.
  bool get(const std::string& url) {
    const std::size_t from = platform.webView->evaluations;
    const std::string id = send("get", Json::array({url, Json::object(), 10, true, "text", std::to_string(nextCallback)}));
    waitForAnswers(from, 1);
    const std::string& script = platform.webView->lastScript;
    return script.find("nativeCallback('" + id + "',1,") != std::string::npos &&
           script.find("hello from the bench server") != std::string::npos;
  }

  // A downloadFile: and its answer. True when it is an OK result.
  bool download(const std::string& url, const fs::path& path) {
    const std::size_t from = platform.webView->evaluations;
    const std::string id =
        send("downloadFile", Json::array({url, Json::object(), path.string(), 120, true, std::to_string(nextCallback)}));
    waitForAnswers(from, 1);
    return platform.webView->lastScript.find("nativeCallback('" + id + "',1,") != std::string::npos;
  }
};

Shell& shell() {
  static Shell instance;
  return instance;
}

// ---- libcurl, directly ------------------------------------------------------------------

std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

class PlainCurl {
 public:
  explicit PlainCurl(const std::string& url) : easy_(curl_easy_init()) {
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
  }
  ~PlainCurl() { curl_easy_cleanup(easy_); }

  bool get() {
    body_.clear();
    long status = 0;
    if (curl_easy_perform(easy_) != CURLE_OK) return false;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return status == 200 && body_ == kBody;
  }

 private:
  CURL* easy_;
  std::string body_;
};

using Clock = std::chrono::steady_clock;

template <typename Step>
bool timed(double& total, Step&& step) {
  const auto start = Clock::now();
  const bool ok = step();
  total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return ok;
}

// `requests` gets through the plugin and as many through plain libcurl, taking
// turns; the totals go into the counters "plugin_ms" and "libcurl_ms".
void pairedGets(benchmark::State& state, const std::string& path, int requests) {
  Shell& s = shell();
  const std::string url = server().url(path);
  PlainCurl plain(url);
  for (auto _ : state) {
    double plugin = 0, direct = 0;
    for (int i = 0; i < requests; ++i) {
      const bool pluginFirst = i % 2 == 0;
      bool ok = true;
      if (pluginFirst) ok = timed(plugin, [&] { return s.get(url); });
      ok = ok && timed(direct, [&] { return plain.get(); });
      if (!pluginFirst) ok = ok && timed(plugin, [&] { return s.get(url); });
      if (!ok) {
        state.SkipWithError("a request failed");
        return;
      }
    }
    state.counters["plugin_ms"] = plugin;
    state.counters["libcurl_ms"] = direct;
    state.counters["added_us_per_request"] = (plugin - direct) * 1000.0 / requests;
    state.counters["ratio"] = plugin / direct;
  }
}

void Http_AddedTimePerRequest(benchmark::State& state) { pairedGets(state, "/small", kRequests); }
BENCHMARK(Http_AddedTimePerRequest)->Unit(benchmark::kMillisecond)->Iterations(1);

void Http_GetsFrom1msServer(benchmark::State& state) { pairedGets(state, "/after1ms", kDelayedRequests); }
BENCHMARK(Http_GetsFrom1msServer)->Unit(benchmark::kMillisecond)->Iterations(1);

// 50 get: of a body the server holds back 100 ms, all sent at once, while a
// 10 ms main-loop timer notes how late each of its ticks comes. The sends
// themselves are main-thread work and count against the timer too.
struct Ticks {
  gint64 last = 0;
  gint64 worstLateness = 0;
};

gboolean onTick(gpointer data) {
  auto* ticks = static_cast<Ticks*>(data);
  const gint64 now = g_get_monotonic_time();
  ticks->worstLateness = std::max(ticks->worstLateness, now - ticks->last - 10000);
  ticks->last = now;
  return G_SOURCE_CONTINUE;
}

void Http_ConcurrentWithTimer(benchmark::State& state) {
  Shell& s = shell();
  const std::string url = server().url("/slow");
  for (auto _ : state) {
    Ticks ticks;
    ticks.last = g_get_monotonic_time();
    const guint timer = g_timeout_add(10, &onTick, &ticks);
    const std::size_t from = s.platform.webView->evaluations;
    const std::size_t okBefore = s.okWithBody;
    const auto start = Clock::now();
    for (int i = 0; i < kConcurrent; ++i)
      s.send("get", Json::array({url, Json::object(), 10, true, "text", 1000 + i}));
    s.waitForAnswers(from, kConcurrent);
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    g_source_remove(timer);
    if (s.okWithBody - okBefore != static_cast<std::size_t>(kConcurrent)) {
      state.SkipWithError("a concurrent request failed");
      return;
    }
    state.counters["all_done_ms"] = total;
    state.counters["worst_tick_delay_ms"] = ticks.worstLateness / 1000.0;
  }
}
BENCHMARK(Http_ConcurrentWithTimer)->Unit(benchmark::kMillisecond)->Iterations(1);

// 100 MiB through downloadFile: (the body streams into a temporary file that
// is then renamed into place) against libcurl writing the same transfer to a
// file, then renaming it. Neither side calls fsync.
bool plainDownload(const std::string& url, const fs::path& path) {
  const fs::path temp = path.string() + ".part";
  FILE* out = std::fopen(temp.c_str(), "wb");
  if (!out) return false;
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, out);  // libcurl's default writer is fwrite
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 120000L);
  const CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  const bool written = std::fclose(out) == 0;
  std::error_code ec;
  fs::rename(temp, path, ec);
  return code == CURLE_OK && status == 200 && written && !ec;
}

bool hasBigFile(const fs::path& path) {
  std::error_code ec;
  const bool ok = fs::file_size(path, ec) == kBigBytes && !ec;
  fs::remove(path, ec);
  return ok;
}

void Http_Download100MiB(benchmark::State& state) {
  Shell& s = shell();
  const std::string url = server().url("/big");
  const fs::path dir = s.home / "downloads";
  int round = 0;
  for (auto _ : state) {
    double plugin = 0, direct = 0;
    const bool pluginFirst = round++ % 2 == 0;
    bool ok = true;
    auto viaPlugin = [&] { return timed(plugin, [&] { return s.download(url, dir / "plugin.bin"); }) &&
                                  hasBigFile(dir / "plugin.bin"); };
    auto viaCurl = [&] { return timed(direct, [&] { return plainDownload(url, dir / "plain.bin"); }) &&
                                hasBigFile(dir / "plain.bin"); };
    if (pluginFirst) ok = viaPlugin();
    ok = ok && viaCurl();
    if (!pluginFirst) ok = ok && viaPlugin();
    if (!ok) {
      state.SkipWithError("a download failed");
      return;
    }
    state.counters["plugin_ms"] = plugin;
    state.counters["libcurl_ms"] = direct;
    state.counters["ratio"] = plugin / direct;
  }
}
BENCHMARK(Http_Download100MiB)->Unit(benchmark::kMillisecond)->Iterations(1);

std::map<std::string, benchmark::UserCounters> gCounters;

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const bool iteration = run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (iteration || median) gCounters[run.run_name.function_name] = run.counters;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

double counter(const std::string& bench, const char* name) {
  auto b = gCounters.find(bench);
  if (b == gCounters.end()) return -1;
  auto c = b->second.find(name);
  return c == b->second.end() ? -1 : c->second.value;
}

void printRatio(const char* what, double measured, double floor, double target) {
  if (measured < 0 || floor <= 0) return;
  const double ratio = measured / floor;
  std::printf("ratio %-44s %6.2f  (target <= %.2f: %s)\n", (what + std::string(":")).c_str(), ratio, target,
              ratio <= target ? "met" : "MISSED");
}

void printSummary() {
  const std::string seq = "Http_AddedTimePerRequest", delayed = "Http_GetsFrom1msServer",
                    conc = "Http_ConcurrentWithTimer", big = "Http_Download100MiB";
  const double plugin = counter(seq, "plugin_ms"), direct = counter(seq, "libcurl_ms");
  if (plugin >= 0 && direct > 0) {
    const double added = (plugin - direct) * 1000.0 / kRequests;
    std::printf("%d get: through the plugin: %.0f ms; %d curl_easy_perform: %.0f ms\n", kRequests, plugin,
                kRequests, direct);
    std::printf("added time per request, plugin - plain libcurl: %6.1f us  (target <= 15: %s)\n", added,
                added <= 15 ? "met" : "MISSED");
  }
  const double pluginDelayed = counter(delayed, "plugin_ms"), directDelayed = counter(delayed, "libcurl_ms");
  if (pluginDelayed >= 0 && directDelayed > 0) {
    std::printf("%d get: of a server answering after 1 ms: plugin %.0f ms; plain libcurl %.0f ms\n",
                kDelayedRequests, pluginDelayed, directDelayed);
    printRatio("1 ms server, plugin / plain libcurl", pluginDelayed, directDelayed, 1.05);
  }
  const double all = counter(conc, "all_done_ms"), worst = counter(conc, "worst_tick_delay_ms");
  if (all >= 0) {
    std::printf("%d concurrent get: (each held %d ms by the server): all answered after %.0f ms; "
                "worst 10 ms tick late by %.1f ms\n",
                kConcurrent, kSlowMs, all, worst);
  }
  const double pd = counter(big, "plugin_ms"), cd = counter(big, "libcurl_ms");
  if (pd >= 0 && cd > 0) {
    std::printf("100 MiB downloadFile: %.0f ms; plain libcurl to a file: %.0f ms\n", pd, cd);
    printRatio("100 MiB download, plugin / plain libcurl", pd, cd, 1.2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  try {
    const std::string url = server().url("/small");
    if (!shell().get(url)) {
      std::fprintf(stderr, "http_bench: the plugin's get: did not answer the body: %s\n",
                   shell().platform.webView->lastScript.c_str());
      return 1;
    }
    if (!PlainCurl(url).get()) {
      std::fprintf(stderr, "http_bench: plain libcurl did not get the body\n");
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http_bench: %s\n", e.what());
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  printSummary();
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}
