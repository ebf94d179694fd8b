// Sends N background/foreground request pairs to a running app's control
// socket, one connection per request as `velum sim` makes them, all from this
// one process, and prints the answer times:
//
//   sim_control_client SOCKET N
//   -> "answers: 2000 ok, median 123 us, p90 150 us, max 900 us"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sim/SimControl.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sim_control_client SOCKET N\n");
    return 2;
  }
  const std::string socket = argv[1];
  const int pairs = std::atoi(argv[2]);
  std::vector<double> micros;
  int ok = 0;
  for (int i = 0; i < 2 * pairs; ++i) {
    const char* body = i % 2 == 0 ? R"({"verb":"background"})" : R"({"verb":"foreground"})";
    const auto start = std::chrono::steady_clock::now();
    const auto reply = vlm::sim::sendControlRequestToSocket(socket, body, std::chrono::seconds(10));
    const auto took = std::chrono::steady_clock::now() - start;
    micros.push_back(std::chrono::duration<double, std::micro>(took).count());
    if (reply.reached && reply.answer.is_object() && reply.answer.value("ok", false)) ++ok;
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros.empty() ? 0.0 : micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  std::printf("answers: %d ok, median %.0f us, p90 %.0f us, max %.0f us\n", ok, at(0.5), at(0.9),
              micros.empty() ? 0.0 : micros.back());
  return ok == 2 * pairs ? 0 : 1;
}
