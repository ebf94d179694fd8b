#pragma once
// Live control of a running app on the simulated device: `velum sim VERB ...`
// talks to the app over a Unix socket in its data directory. One request per
// connection: the client writes a JSON object {"verb": ..., arguments...},
// closes its side, and reads one JSON answer: {"ok": true, "text": ...} or
// {"ok": false, "error": ...}.
//
// The verb table below is the one list of verbs, their arguments and their
// help; the client builds requests from it and the app checks requests
// against it before a handler runs. A verb a build knows but the running app
// has no handler for is refused like an unknown one.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/runtime/Json.h"

namespace vlm::sim {

struct ControlArgument {
  // File: the client reads the file the word names ("-": standard input) and
  // sends its content as the argument's text. Path: a word naming an
  // existing file is sent as its absolute path (the app runs elsewhere);
  // any other word is sent as it is.
  enum class Type { String, Number, File, Path };
  const char* name;
  Type type;
  bool required;
  // Given on the command line as `--NAME VALUE` instead of by position.
  bool option = false;
};

struct ControlVerb {
  const char* name;
  std::vector<ControlArgument> arguments;  // in command-line order
  const char* help;
};

const std::vector<ControlVerb>& controlVerbs();
const ControlVerb* findControlVerb(std::string_view name);

// The request for `velum sim VERB ARG...` (words after the verb), or why the
// words do not fit the verb.
std::variant<Json, std::string> controlRequestFromWords(const std::string& verb, const std::vector<std::string>& args);

// Why a request does not fit the table (unknown verb, missing or extra
// argument, wrong type), or nullopt when it fits.
std::optional<std::string> checkControlRequest(const Json& request);

// The socket of the app whose data directory is `dataDirectory`: in its
// folder "sim" for `velum sim`; the running app of a data directory also
// listens in its folder "instance" for later `velum run`s of the same one.
std::string controlSocketPath(const std::string& dataDirectory, const std::string& folder = "sim");

// Whether a peer with user id `peer` may control an app run by `self`.
bool peerMayControl(unsigned peer, unsigned self);

inline constexpr std::size_t kMaxControlRequestBytes = 1024 * 1024;

// What a handler answers: the text `velum sim` prints, or a refusal.
struct ControlAnswer {
  bool ok = true;
  std::string text;  // the answer's text, or the refusal's reason

  static ControlAnswer accepted(std::string text = "") { return {true, std::move(text)}; }
  static ControlAnswer refused(std::string reason) { return {false, std::move(reason)}; }
};

// The app's side: listens on the control socket and runs each request's
// handler on the main loop, between commands and never inside one.
class ControlChannel {
 public:
  using Handler = std::function<ControlAnswer(const Json& request)>;

  // Listens in `dataDirectory` (the socket's folder is made owner-only). A
  // socket left by a run that was killed is replaced; one that a live app
  // still listens on is not taken: null with `error` set.
  static std::unique_ptr<ControlChannel> listen(const std::string& dataDirectory, std::string& error,
                                                const std::string& folderName = "sim");
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  void setHandler(const std::string& verb, Handler handler);
  const std::string& path() const { return path_; }

  // The answer to one request body, as the socket would send it (for tests
  // and for the connection code).
  Json answer(std::string_view body);

 private:
  struct Connection;
  ControlChannel(std::string path, int fd);
  void accept();

  std::string path_;
  int fd_ = -1;
  unsigned watch_ = 0;
  std::map<std::string, Handler> handlers_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

// The client's side: sends one request to the app of `dataDirectory` and
// waits for its answer. `reached` is false when no app listens there (the
// answer is then empty and `error` says why).
struct ControlReply {
  bool reached = false;
  Json answer;
  std::string error;
};
ControlReply sendControlRequest(const std::string& dataDirectory, const Json& request,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The same, to a socket by its path, with the request already encoded.
ControlReply sendControlRequestToSocket(const std::string& socketPath, std::string_view body,
                                        std::chrono::milliseconds timeout);

}  // namespace vlm::sim
