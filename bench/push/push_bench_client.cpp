// Sends N pushes to a running app's control socket, one connection per
// request as `velum sim push` makes them, and waits after each for the page's
// acknowledgement: the line "pushbench: got I" that its notification callback
// logs (through the bridge's Logger plugin) into the app's --log file, watched
// with inotify. Prints the times from sending a request to seeing its line:
//
//   push_bench_client SOCKET LOGFILE N
//   -> "pushes: 1000 acknowledged in order, median 1.23 ms, p90 2.00 ms, max 9.00 ms"
//
// The time includes the page's log line travelling back over the bridge, so
// it is an upper bound of the time to the callback.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/runtime/Json.h"
#include "platform/sim/SimControl.h"

namespace {

// The log file read as it grows.
class LogFollower {
 public:
  explicit LogFollower(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    notify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ >= 0) ::lseek(fd_, 0, SEEK_END);
    if (notify_ >= 0) inotify_add_watch(notify_, path.c_str(), IN_MODIFY);
  }
  ~LogFollower() {
    if (fd_ >= 0) ::close(fd_);
    if (notify_ >= 0) ::close(notify_);
  }
  bool ok() const { return fd_ >= 0 && notify_ >= 0; }

  // Waits until a line equal to `line` appears; false after `timeoutMs`.
  bool waitFor(const std::string& line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      readNew();
      for (auto at = pending_.find('\n'); at != std::string::npos; at = pending_.find('\n')) {
        const std::string got = pending_.substr(0, at);
        pending_.erase(0, at + 1);
        if (got == line) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{notify_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
        char events[4096];
        while (::read(notify_, events, sizeof(events)) > 0) {
        }
      }
    }
  }

 private:
  void readNew() {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof(buffer))) > 0) pending_.append(buffer, static_cast<std::size_t>(n));
  }
  int fd_ = -1;
  int notify_ = -1;
  std::string pending_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: push_bench_client SOCKET LOGFILE N\n");
    return 2;
  }
  const std::string socket = argv[1];
  LogFollower log(argv[2]);
  const int count = std::atoi(argv[3]);
  if (!log.ok()) {
    std::fprintf(stderr, "push_bench_client: cannot follow %s\n", argv[2]);
    return 2;
  }
  std::vector<double> millis;
  for (int i = 0; i < count; ++i) {
    const Json payload{{"aps", {{"alert", "push " + std::to_string(i)}}}, {"seq", i}};
    const std::string body = Json{{"verb", "push"}, {"payload", payload.dump()}}.dump();
    const auto start = std::chrono::steady_clock::now();
    const auto reply = vlm::sim::sendControlRequestToSocket(socket, body, std::chrono::seconds(10));
    if (!reply.reached || !reply.answer.is_object() || !reply.answer.value("ok", false)) {
      std::fprintf(stderr, "push_bench_client: push %d refused\n", i);
      return 1;
    }
    if (!log.waitFor("pushbench: got " + std::to_string(i), 5000)) {
      std::fprintf(stderr, "push_bench_client: push %d never reached the page\n", i);
      return 1;
    }
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(millis.begin(), millis.end());
  auto at = [&](double q) { return millis[static_cast<std::size_t>(q * (millis.size() - 1))]; };
  std::printf("pushes: %d acknowledged in order, median %.2f ms, p90 %.2f ms, max %.2f ms\n", count, at(0.5),
              at(0.9), millis.back());
  return 0;
}
