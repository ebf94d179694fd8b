#pragma once
// The shell's own HTTP client: requests made from native code, outside the web
// view. Transfers are non-blocking I/O driven by the main loop; every
// completion is delivered on the main thread, on a later turn of the loop. The desktop backend is libcurl with OpenSSL
// (platform/linux/LinuxHTTPClient.cpp); this header stays free of both.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/Json.h"

namespace vlm::services {

// How the server's certificate chain is judged.
struct TrustPolicy {
  enum class Pinning { None, Certificate };
  Pinning pinning = Pinning::None;
  bool allowInvalidCertificates = false;
  bool validatesDomainName = true;
  std::vector<Bytes> pinnedCertificates;  // DER; the only anchors when pinning
};

// A client certificate with its key, imported from a PKCS#12 archive. Opaque:
// only the backend that made it can use it.
class ClientIdentity {
 public:
  virtual ~ClientIdentity() = default;
};

struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  Bytes body;
  double timeoutSeconds = 60;  // of inactivity: nothing sent or received for that long
  bool followRedirects = true;
  // Whether the process-wide cookie storage (vlm::HTTPCookieStorage) supplies
  // and receives cookies. Web views keep their own store either way.
  bool useCookieStorage = true;
  TrustPolicy trust;
  std::shared_ptr<const ClientIdentity> clientIdentity;
  // When set, the body of the final response goes into this file (created or
  // truncated) as it arrives, instead of into HTTPResponse::body. The file is
  // the caller's to move or remove afterwards, whatever the outcome.
  std::string bodyFile;
};

struct HTTPResponse {
  long statusCode = 0;
  std::string url;  // final URL after redirects
  // Names as the server sent them; a repeated header joined with ", ".
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
};

// Transport failures, in the categories the plugins report.
// InvalidRequest: refused before anything was sent (a header that would
// break the message).
enum class HTTPErrorKind { Other, Cancelled, TLS, CannotFindHost, TimedOut, UnsupportedURL, NotConnected, InvalidRequest };

struct HTTPError {
  HTTPErrorKind kind = HTTPErrorKind::Other;
  std::string description;
};

// Exactly one of response and error is set... except that an error may carry
// the response received before it (a cancelled transfer with headers).
using HTTPCompletion = std::function<void(std::optional<HTTPResponse> response, std::optional<HTTPError> error)>;

class HTTPClient {
 public:
  using TaskId = std::uint64_t;
  virtual ~HTTPClient() = default;
  // Starts a transfer (call on the main thread, as cancel); `completion` runs
  // once, on the main thread, never before start() returns. A request
  // with a header headerProblem() refuses completes with InvalidRequest and
  // sends nothing. Redirects change the method as browsers do: 303 makes any
  // method but HEAD a GET without a body, 301 and 302 make POST a GET, and
  // 307 and 308 keep method and body.
  virtual TaskId start(HTTPRequest request, HTTPCompletion completion) = 0;
  // Cancels a running transfer (its completion reports Cancelled); false when
  // the task has already finished or is unknown.
  virtual bool cancel(TaskId task) = 0;
  // Imports the first identity of a PKCS#12 archive; null when the archive or
  // the passphrase is wrong. Old archives (RC2, 3DES) are accepted.
  virtual std::shared_ptr<const ClientIdentity> importPKCS12(const Bytes& archive, const std::string& passphrase) = 0;
};

// The process's client (made on first use; lives until exit). The device
// backends hand it out as DeviceServices::httpClient(); plugins ask there.
HTTPClient& sharedHTTPClient();

// Why a header cannot be sent as given, or nullopt when it can: the name must
// be an RFC 9110 token, and neither may hold CR, LF or NUL (which would end
// the header early and let the rest pass as headers or a request of its own).
std::optional<std::string> headerProblem(std::string_view name, std::string_view value);

// The network activity indicator: one process-wide count under one lock.
void startNetworkActivity();
void stopNetworkActivity();  // never below zero
int networkActivityCount();

}  // namespace vlm::services
