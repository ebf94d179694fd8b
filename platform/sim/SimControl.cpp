/*
 * Carries JSON control requests from a command line to a running app over a Unix socket, with one
 * verb table shared by both ends. On the client side, controlRequestFromWords turns words into a
 * request, and sendControlRequest sends it, closes its sending half and waits for the reply. On
 * the app side, listen claims the socket path, accept checks the peer's user and collects bytes
 * until end of stream, and answer validates the body before running its handler. GLib watches
 * drive the app side, so it responds only while the main loop runs.
 */
#include "platform/sim/SimControl.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

#include "platform/services/UniqueFd.h"

namespace vlm::sim {

namespace {

using Type = ControlArgument::Type;

Json refusal(const std::string& reason) { return Json{{"ok", false}, {"error", reason}}; }

// The path must fit with its terminating zero. On Linux sun_path holds 108 bytes, so 107
// characters pass and 108 are refused instead of being cut to a different path.
std::optional<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

using Fd = vlm::services::UniqueFd;

// Writes all of `data`, waiting while the socket is full.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would by
    // default end the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      // The 5 seconds apply to each wait, not to the whole send: a slow reader that keeps making
      // room is not cut off.
      if (::poll(&p, 1, 5000) <= 0) return false;
      continue;
    }
    if (n <= 0) return false;
    // send may take only part of the data, so the rest goes round again.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Whether something accepts connections on the socket at `path` now.
bool someoneListens(const sockaddr_un& address) {
  Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A socket file whose process is gone still exists but refuses connections, which is how a
  // leftover is told from a live app. The live app sees this probe as an empty request, and its
  // reply to the closed probe simply fails.
  return probe.get() >= 0 &&
         ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

// ---- the verb table ----

const std::vector<ControlVerb>& controlVerbs() {
  // Built once and never changed, so pointers from findControlVerb stay valid for the rest of the
  // run. Argument names double as JSON keys, so none may be called "verb". Positional words are
  // assigned from left to right, so optional positional arguments have to follow the required
  // ones.
  static const std::vector<ControlVerb> verbs = {
      {"background", {}, "the app resigns active and enters the background (as SIGUSR1)"},
      {"foreground", {}, "the app enters the foreground and becomes active (as SIGUSR2)"},
      {"open-url", {{"url", Type::String, true}}, "the app is asked to open URL"},
      {"memory-warning", {}, "the device is low on memory"},
      {"dialog", {{"button", Type::String, true}, {"text", Type::String, false}},
       "the next dialog is answered with the button titled BUTTON (and TEXT typed into its field)"},
      {"state", {}, "prints the app's state: applicationState, url, plugins"},
      // Push notifications and the permission store.
      {"push", {{"payload", Type::File, true}},
       "a push arrives with the JSON payload in the file PAYLOAD (\"-\": standard input)"},
      {"tap", {{"payload", Type::File, true}, {"action", Type::String, false, true}},
       "the user taps the notification of the payload in the file PAYLOAD, or its button ACTION"},
      {"push-token", {}, "the device's push tokens change (a token refresh)"},
      {"privacy", {{"change", Type::String, true}, {"name", Type::String, true}},
       "CHANGE (grant, deny or reset) the permission NAME (notifications, camera, location, microphone, photos, "
       "contacts, calendar, reminders, motion, bluetooth)"},
      // Location.
      {"location",
       {{"latitude", Type::Number, true},
        {"longitude", Type::Number, true},
        {"accuracy", Type::Number, false},
        {"altitude", Type::Number, false},
        {"heading", Type::Number, false},
        {"speed", Type::Number, false}},
       "the device is at LATITUDE LONGITUDE (degrees), ACCURACY metres (5 if not given), ALTITUDE metres, "
       "moving toward HEADING degrees at SPEED m/s; ends a location error"},
      {"location-error", {{"kind", Type::String, true}},
       "the device cannot tell its position until the next location: KIND is unavailable (\"unknown for now\"), "
       "denied (refused) or timeout (no answer at all)"},
      // Connectivity
      {"network", {{"type", Type::String, true}},
       "the device's network becomes TYPE (wifi, ethernet, 2g, 3g, 4g, 5g or none)"},
      // In-app browser and browser sheet
      {"browser", {{"action", Type::String, true}},
       "the user taps ACTION (close, back or forward) on the open browser window's toolbar"},
      // Status bar and window pictures
      {"status-bar-tap", {}, "the user taps the status bar at the top of the window"},
      {"screenshot", {{"file", Type::String, true}},
       "writes what the window shows now as a PNG to FILE (an absolute path)"},
      // Quick actions and force touch; `activate` is also what a second
      // `velum run` of the same data directory sends to the running one.
      {"quick-action", {{"type", Type::String, true}},
       "the user picks the app's quick action TYPE from its launcher menu"},
      {"force-touch", {{"x", Type::Number, true}, {"y", Type::Number, true}, {"pressure", Type::Number, true}},
       "a press at X, Y in the web view with PRESSURE (0 to 1 of the maximum force)"},
      {"activate", {}, "the app's window is brought to the front"},
      // Camera and pictures
      {"camera", {{"picture", Type::Path, true}},
       "the camera's captures return the JPEG or PNG file PICTURE, or are cancelled with \"cancel\""},
      {"shutter", {}, "presses the shutter of the open capture view (a movie starts, a second press stops it)"},
      {"capture-cancel", {}, "presses Cancel in the open capture view"},
  };
  return verbs;
}

const ControlVerb* findControlVerb(std::string_view name) {
  for (const auto& verb : controlVerbs())
    if (name == verb.name) return &verb;
  return nullptr;
}

namespace {

// Gives the form used in messages and help: "latitude" becomes "LATITUDE".
std::string upperName(const char* name) {
  std::string upper = name;
  for (char& c : upper) c = g_ascii_toupper(c);
  return upper;
}

// The value of one argument from its word; nullopt with `problem` set when it does not fit.
std::optional<Json> argumentValue(const std::string& verbName, const ControlArgument& argument, const std::string& word,
                                  std::string& problem) {
  switch (argument.type) {
    case Type::Number: {
      char* end = nullptr;
      // Reads a decimal point whatever the locale. "52.5" is consumed to its end, while "12m"
      // stops at 'm' and is refused. An empty word also ends at its terminator, hence the separate
      // test, and "inf" or "nan" parse but fail isfinite.
      const double value = g_ascii_strtod(word.c_str(), &end);
      if (word.empty() || *end != '\0' || !std::isfinite(value)) {
        problem = std::string(argument.name) + " of " + verbName + " must be a number, not '" + word + "'";
        return std::nullopt;
      }
      return Json(value);
    }
    case Type::File: {
      std::ostringstream content;
      if (word == "-") {
        // Reads standard input to its end, so a second "-" in the same command would find nothing
        // left.
        content << std::cin.rdbuf();
      } else {
        std::ifstream file(word, std::ios::binary);
        if (!file) {
          problem = "cannot read " + word;
          return std::nullopt;
        }
        content << file.rdbuf();
      }
      return Json(content.str());
    }
    case Type::Path: {
      // A word that names no existing file goes out unchanged, which lets "cancel" reach the
      // camera as a keyword. A mistyped file name also passes here and is noticed only when the
      // app tries to read it.
      if (word.empty() || word.front() == '/' || !g_file_test(word.c_str(), G_FILE_TEST_EXISTS)) return Json(word);
      // With no base given, the path is resolved against the client's working directory: "a.jpg"
      // typed in /home/u becomes "/home/u/a.jpg". GLib allocates the string, so it is freed once
      // Json has copied it.
      char* absolute = g_canonicalize_filename(word.c_str(), nullptr);
      Json value(absolute);
      g_free(absolute);
      return value;
    }
    case Type::String:
      return Json(word);
  }
  return std::nullopt;
}

}  // namespace

std::variant<Json, std::string> controlRequestFromWords(const std::string& verbName,
                                                        const std::vector<std::string>& args) {
  const ControlVerb* verb = findControlVerb(verbName);
  if (!verb) return "unknown verb '" + verbName + "' (see velum sim --help)";
  Json request{{"verb", verbName}};
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ControlArgument* option = nullptr;
    // Only words longer than "--" that start with it are options, so "-" for standard input and
    // negative numbers such as "-0.12" remain positional.
    if (args[i].size() > 2 && args[i].compare(0, 2, "--") == 0) {
      for (const auto& argument : verb->arguments)
        if (argument.option && args[i].substr(2) == argument.name) option = &argument;
      if (!option) return "unknown option '" + args[i] + "' for " + verbName;
      if (i + 1 >= args.size()) return args[i] + " needs a value";
      std::string problem;
      // The next word is taken as the value whatever it looks like, even if it starts with "--". A
      // repeated option overwrites the earlier value.
      auto value = argumentValue(verbName, *option, args[++i], problem);
      if (!value) return problem;
      request[option->name] = std::move(*value);
      continue;
    }
    positional.push_back(args[i]);
  }
  std::size_t next = 0;
  for (const auto& argument : verb->arguments) {
    if (argument.option) continue;
    if (next >= positional.size()) {
      // Running out of words is an error only for a required argument; a missing optional one gets
      // no key in the request at all.
      if (argument.required) return verbName + " needs " + upperName(argument.name);
      continue;
    }
    std::string problem;
    auto value = argumentValue(verbName, argument, positional[next++], problem);
    if (!value) return problem;
    request[argument.name] = std::move(*value);
  }
  // next now counts the words used, so anything beyond it had no argument to go to.
  if (next < positional.size()) return "too many arguments for " + verbName + ": '" + positional[next] + "'";
  return request;
}

// Applied to requests as they arrive, since a client need not have built them with
// controlRequestFromWords.
std::optional<std::string> checkControlRequest(const Json& request) {
  if (!request.is_object()) return "the request is not a JSON object";
  const auto verbField = request.find("verb");
  if (verbField == request.end() || !verbField->is_string()) return "the request has no \"verb\" text";
  const std::string& name = verbField->get_ref<const std::string&>();
  const ControlVerb* verb = findControlVerb(name);
  if (!verb) return "unknown verb \"" + name + "\"";
  for (const auto& argument : verb->arguments) {
    const auto value = request.find(argument.name);
    // JSON null counts as absent, so a handler may still meet an optional key whose value is null.
    if (value == request.end() || value->is_null()) {
      if (argument.required) return name + " needs \"" + argument.name + "\"";
      continue;
    }
    const bool number = argument.type == Type::Number;
    // File and Path arguments are plain text by the time they are sent, so every type but Number
    // is checked as a string.
    const bool fits = number ? value->is_number() : value->is_string();
    if (!fits)
      return "\"" + std::string(argument.name) + "\" of " + name + " must be " + (number ? "a number" : "a text");
  }
  // Unknown keys are refused so that a misspelt optional argument is reported instead of silently
  // ignored.
  for (const auto& [key, value] : request.items()) {
    if (key == "verb") continue;
    const bool known = std::any_of(verb->arguments.begin(), verb->arguments.end(),
                                   [&](const ControlArgument& a) { return key == a.name; });
    if (!known) return name + " takes no \"" + key + "\"";
  }
  return std::nullopt;
}

// Used by listen and by sendControlRequest, so both arrive at the same place: "/data/app" with
// "sim" gives "/data/app/sim/control".
std::string controlSocketPath(const std::string& dataDirectory, const std::string& folder) {
  return dataDirectory + "/" + folder + "/control";
}

// Strict equality: root is refused too, unless the app itself runs as root.
bool peerMayControl(unsigned peer, unsigned self) { return peer == self; }

// ---- the app's side ----

struct ControlChannel::Connection {
  Fd fd;
  unsigned watch = 0;
  std::string body;
  bool oversized = false;
};

// The order matters: the path length is checked before anything is created, the folder is secured
// before the socket is made in it, and an existing socket is probed before it is removed.
std::unique_ptr<ControlChannel> ControlChannel::listen(const std::string& dataDirectory, std::string& error,
                                                       const std::string& folderName) {
  const std::string path = controlSocketPath(dataDirectory, folderName);
  const auto address = socketAddress(path);
  if (!address) {
    error = "the control socket path is too long for a Unix socket: " + path;
    return nullptr;
  }
  // The folder is the access check for every other user: owner-only, and a
  // real folder (not a link someone placed there).
  const std::string folder = dataDirectory + "/" + folderName;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create " + folder + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  // lstat looks at the entry itself and does not follow a link. chmod tightens a folder that
  // already existed with wider permissions, which mkdir would have left alone.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      ::chmod(folder.c_str(), 0700) != 0) {
    error = folder + " is not a folder of this user";
    return nullptr;
  }
  // bind fails on a path that already exists, so a dead socket has to go first. Anything that is
  // not a socket is left untouched and reported.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = path + " exists and is not a socket";
      return nullptr;
    }
    if (someoneListens(*address)) {
      error = "another app is running with this data directory (" + path + ")";
      return nullptr;
    }
    ::unlink(path.c_str());  // left by a run that was killed
  }

  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // The mode is set between bind and listen: until listen is called connections are refused, so no
  // client gets in under the wider default mode.
  if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), 64) != 0) {
    error = "cannot listen on " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // release hands the descriptor to the channel, whose destructor closes it. The constructor is
  // private, so make_unique cannot be used.
  return std::unique_ptr<ControlChannel>(new ControlChannel(path, fd.release()));
}

// The watch holds a bare pointer to this object, so it must be removed before the object goes
// away. Each call accepts one client; if more are waiting, the descriptor stays readable and the
// loop calls again.
ControlChannel::ControlChannel(std::string path, int fd) : path_(std::move(path)), fd_(fd) {
  watch_ = g_unix_fd_add(fd_, G_IO_IN, [](gint, GIOCondition, gpointer self) -> gboolean {
    static_cast<ControlChannel*>(self)->accept();
    return G_SOURCE_CONTINUE;
  }, this);
}

// Sources are removed before their descriptors close, so the loop never polls a closed one.
// Removing a connection's source also frees its Context; the connections themselves go with the
// vector afterwards.
ControlChannel::~ControlChannel() {
  for (auto& connection : connections_)
    if (connection->watch) g_source_remove(connection->watch);
  if (watch_) g_source_remove(watch_);
  ::close(fd_);
  ::unlink(path_.c_str());
}

// A second handler for the same verb replaces the first. A verb that is not in the table can be
// registered but is never reached, because answer checks the table first.
void ControlChannel::setHandler(const std::string& verb, Handler handler) { handlers_[verb] = std::move(handler); }

// Every failure becomes a refusal object, so the client gets a reason. The limit is inclusive:
// 1048576 bytes are accepted, one more is not.
Json ControlChannel::answer(std::string_view body) {
  if (body.size() > kMaxControlRequestBytes) return refusal("the request is larger than 1 MiB");
  // The last argument turns off parse exceptions; bad input gives a discarded value instead.
  const Json request = Json::parse(body, nullptr, false);
  if (request.is_discarded()) return refusal("the request is not JSON");
  if (auto problem = checkControlRequest(request)) return refusal(*problem);
  // Indexing a const object requires the key to exist, so this line depends on checkControlRequest
  // having passed.
  const std::string& verb = request["verb"].get_ref<const std::string&>();
  const auto handler = handlers_.find(verb);
  if (handler == handlers_.end()) return refusal("this app does not handle \"" + verb + "\"");
  const ControlAnswer result = handler->second(request);
  return result.ok ? Json{{"ok", true}, {"text", result.text}} : refusal(result.text);
}

void ControlChannel::accept() {
  // accept4 does not pass on the listening socket's flags, so they are given again. Without
  // SOCK_NONBLOCK the read loop below would stall the main loop once the data ran out.
  Fd client(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (client.get() < 0) return;
  ucred peer{};
  socklen_t length = sizeof(peer);
  // The kernel supplies these credentials, so the user id does not depend on anything the client
  // sends.
  if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      !peerMayControl(peer.uid, ::geteuid())) {
    writeAll(client.get(), refusal("this app is controlled only by its own user").dump() + "\n");
    return;
  }
  auto connection = std::make_unique<Connection>();
  connection->fd = std::move(client);
  // The vector owns the connection through a unique_ptr, so this address stays the same when the
  // vector grows or other connections are erased.
  Connection* raw = connection.get();
  connections_.push_back(std::move(connection));

  // GLib passes a callback a single pointer, so channel and connection travel together. The
  // destroy function given with the watch frees this when the source is removed.
  struct Context {
    ControlChannel* channel;
    Connection* connection;
  };
  raw->watch = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, raw->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint, GIOCondition, gpointer data) -> gboolean {
        auto [channel, connection] = *static_cast<Context*>(data);
        char buffer[65536];
        for (;;) {
          const ssize_t n = ::recv(connection->fd.get(), buffer, sizeof(buffer), 0);
          if (n < 0 && errno == EINTR) continue;
          // Nothing more for now: the partial body stays in the connection and the next wake-up
          // continues it.
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
          if (n > 0) {
            // Past the limit the rest is read and dropped, so the client
            // still gets its answer after it has written everything.
            if (connection->body.size() + static_cast<std::size_t>(n) > kMaxControlRequestBytes) {
              // With 1040000 bytes held, another 65536 make 1105536, which is over 1048576. The
              // flag is needed because the cleared body would otherwise start filling again.
              connection->oversized = true;
              connection->body.clear();
            }
            if (!connection->oversized) connection->body.append(buffer, static_cast<std::size_t>(n));
            continue;
          }
          break;  // end of the request (or a broken connection)
        }
        const Json reply = connection->oversized ? refusal("the request is larger than 1 MiB")
                                                 : channel->answer(connection->body);
        writeAll(connection->fd.get(), reply.dump() + "\n");
        // Erasing destroys the connection and closes its socket, which also marks the end of the
        // answer for the client, so it must not be used after this. Returning G_SOURCE_REMOVE then
        // drops the source itself.
        connection->watch = 0;
        std::erase_if(channel->connections_, [connection](const auto& c) { return c.get() == connection; });
        return G_SOURCE_REMOVE;
      },
      new Context{this, raw}, [](gpointer data) { delete static_cast<Context*>(data); });
}

// ---- the client's side ----

ControlReply sendControlRequestToSocket(const std::string& socketPath, std::string_view body,
                                        std::chrono::milliseconds timeout) {
  ControlReply reply;
  const auto address = socketAddress(socketPath);
  if (!address) {
    reply.error = "the control socket path is too long: " + socketPath;
    return reply;
  }
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    reply.error = "no app is listening on " + socketPath + " (" + std::strerror(errno) + ")";
    return reply;
  }
  // From here on the app was reached, even if a later step sets error.
  reply.reached = true;
  // Shutting down the sending side marks the end of the request. Without it the app would keep
  // waiting for more and the client would run into its timeout.
  if (!writeAll(fd.get(), body) || ::shutdown(fd.get(), SHUT_WR) != 0) {
    reply.error = "the app closed the connection before the request was sent";
    return reply;
  }
  std::string text;
  char buffer[65536];
  // Fixed once before the loop, so an answer arriving in small pieces cannot extend the total
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd.get(), POLLIN, 0};
    // poll treats a negative timeout as endless, so it is called only with time left. A remainder
    // under one millisecond rounds down to 0 and counts as expired.
    const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      reply.error = "the app did not answer within " + std::to_string(timeout.count()) + " ms";
      return reply;
    }
    const ssize_t n = ::recv(fd.get(), buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    // The app closes after a single answer, so end of stream completes the text. A read error ends
    // the loop too, and the parse below judges what arrived.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  reply.answer = Json::parse(text, nullptr, false);
  if (reply.answer.is_discarded() || !reply.answer.is_object()) {
    // Replaces an unusable value with plain null. A refusal by the app is a valid object and is
    // returned in answer, with error left empty.
    reply.answer = nullptr;
    reply.error = "the app's answer is not a JSON object";
  }
  return reply;
}

// Uses the default folder "sim" and does not check the request against the table; the app does
// that on arrival.
ControlReply sendControlRequest(const std::string& dataDirectory, const Json& request,
                                std::chrono::milliseconds timeout) {
  return sendControlRequestToSocket(controlSocketPath(dataDirectory), request.dump(), timeout);
}

}  // namespace vlm::sim
