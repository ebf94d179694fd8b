// The shell's HTTP client on libcurl (OpenSSL build). The main loop drives a
// curl multi handle through one GSource that watches curl's sockets and its
// timer: transfers are non-blocking (names resolve on curl's own threads), so
// no request holds the main thread, and an answer wakes the main thread
// directly instead of a network thread that then wakes it. Completions still
// come on a later turn of the loop (vlm::dispatchToMain), never inline.
// Trust decisions and client certificates are made on OpenSSL directly in the
// SSL_CTX callback, so every request carries its own policy.
#include <curl/curl.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/linux/Workarounds.h"
#include "platform/runtime/HTTPCookie.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/URL.h"
#include "platform/services/HTTPClient.h"

namespace vlm::services {

namespace {

class OpenSSLIdentity : public ClientIdentity {
 public:
  OpenSSLIdentity(EVP_PKEY* key, X509* cert, STACK_OF(X509) * chain) : key_(key), cert_(cert), chain_(chain) {}
  ~OpenSSLIdentity() override {
    EVP_PKEY_free(key_);
    X509_free(cert_);
    if (chain_) sk_X509_pop_free(chain_, X509_free);
  }
  bool install(SSL_CTX* ctx) const {
    if (SSL_CTX_use_certificate(ctx, cert_) != 1 || SSL_CTX_use_PrivateKey(ctx, key_) != 1) return false;
    for (int i = 0; chain_ && i < sk_X509_num(chain_); ++i) SSL_CTX_add1_chain_cert(ctx, sk_X509_value(chain_, i));
    return true;
  }

 private:
  EVP_PKEY* key_;
  X509* cert_;
  STACK_OF(X509) * chain_;
};

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// ---- cookies: libcurl's engine, shared by every request ----

// The cookies of native HTTP live in one libcurl cookie engine, held by a
// share handle that every request using the process store joins. libcurl
// checks a Domain attribute against the request's host and the public suffix
// list (libpsl), gives a cookie without Path the default path of its request,
// and picks what a request sends. Reading and writing outside a request go
// through an easy handle of its own that joins the same share.
class CurlCookieJar : public HTTPCookieEngine {
 public:
  CurlCookieJar() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    handle_ = curl_easy_init();
    join(handle_);
  }

  // Makes `easy` send and store the shared cookies.
  void join(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // turns the engine on, reading no file
  }

  void store(const HTTPCookie& cookie) override {
    if (fitsOneLine(cookie)) apply(netscapeLine(cookie, expiryOf(cookie)));
  }

  // libcurl has no removal of one cookie: a past expiry in the same slot
  // replaces it, and an expired cookie is dropped.
  void remove(const HTTPCookie& cookie) override {
    if (fitsOneLine(cookie)) apply(netscapeLine(cookie, 1));
  }

  void removeAll() override { apply("ALL"); }

  std::vector<HTTPCookie> cookies() const override {
    std::lock_guard lock(handleMutex_);
    curl_slist* list = nullptr;
    curl_easy_getinfo(handle_, CURLINFO_COOKIELIST, &list);
    std::vector<HTTPCookie> out;
    for (curl_slist* item = list; item; item = item->next)
      if (auto cookie = fromNetscapeLine(item->data)) out.push_back(std::move(*cookie));
    curl_slist_free_all(list);
    return out;
  }

 private:
  void apply(const std::string& command) {
    std::lock_guard lock(handleMutex_);
    curl_easy_setopt(handle_, CURLOPT_COOKIELIST, command.c_str());
  }

  static curl_off_t expiryOf(const HTTPCookie& cookie) {
    if (!cookie.expires) return 0;  // a session cookie
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(cookie.expires->time_since_epoch()).count();
    return std::max<curl_off_t>(1, seconds);
  }

  // A tab or line break would move the fields of the line below, so such a
  // cookie is not stored (no cookie header could carry it anyway).
  static bool fitsOneLine(const HTTPCookie& c) {
    for (const std::string* field : {&c.name, &c.value, &c.domain, &c.path})
      if (field->find_first_of("\t\r\n") != std::string::npos) return false;
    return true;
  }

  // The Netscape cookie file line libcurl reads and lists: domain, whether it
  // covers subdomains, path, secure, expiry (0: session), name, value.
  static std::string netscapeLine(const HTTPCookie& c, curl_off_t expires) {
    const bool subdomains = !c.domain.empty() && c.domain[0] == '.';
    return std::string(c.httpOnly ? "#HttpOnly_" : "") + c.domain + "\t" + (subdomains ? "TRUE" : "FALSE") + "\t" +
           (c.path.empty() ? "/" : c.path) + "\t" + (c.secure ? "TRUE" : "FALSE") + "\t" + std::to_string(expires) +
           "\t" + c.name + "\t" + c.value;
  }

  static std::optional<HTTPCookie> fromNetscapeLine(std::string_view line) {
    HTTPCookie cookie;
    constexpr std::string_view httpOnly = "#HttpOnly_";
    if (line.substr(0, httpOnly.size()) == httpOnly) {
      cookie.httpOnly = true;
      line.remove_prefix(httpOnly.size());
    }
    std::vector<std::string> fields;
    for (std::size_t pos = 0;;) {
      const auto tab = line.find('\t', pos);
      fields.emplace_back(line.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos));
      if (tab == std::string_view::npos) break;
      pos = tab + 1;
    }
    if (fields.size() < 6) return std::nullopt;
    cookie.domain = fields[0];
    // A default path is kept with its final "/" ("/app/" for /app/login);
    // it matches exactly what "/app" matches.
    cookie.path = fields[2];
    if (cookie.path.size() > 1 && cookie.path.back() == '/') cookie.path.pop_back();
    cookie.secure = fields[3] == "TRUE";
    const long long expires = std::atoll(fields[4].c_str());
    if (expires != 0) cookie.expires = std::chrono::system_clock::from_time_t(static_cast<time_t>(expires));
    cookie.name = fields[5];
    cookie.value = fields.size() > 6 ? fields[6] : "";
    return cookie;
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlCookieJar*>(user)->locks_[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<CurlCookieJar*>(user)->locks_[data].unlock(); }

  CURLSH* share_ = nullptr;
  CURL* handle_ = nullptr;
  mutable std::mutex handleMutex_;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
};

CurlCookieJar& cookieJar() {
  // Never destroyed, like the client: requests may still hold the share at exit.
  static auto* jar = new CurlCookieJar();
  return *jar;
}

// ---- error categories ----

HTTPErrorKind kindOf(CURLcode code, long osErrno, const std::string& detail) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return HTTPErrorKind::TLS;
    case CURLE_COULDNT_RESOLVE_HOST:
      return HTTPErrorKind::CannotFindHost;
    case CURLE_OPERATION_TIMEDOUT:
      return HTTPErrorKind::TimedOut;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HTTPErrorKind::UnsupportedURL;
    case CURLE_COULDNT_CONNECT:
      return osErrno == ENETUNREACH || osErrno == ENETDOWN ? HTTPErrorKind::NotConnected : HTTPErrorKind::Other;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      // A TLS 1.3 server refuses a missing client certificate after the
      // handshake, so the alert arrives with the first read.
      return detail.find("SSL") != std::string::npos ? HTTPErrorKind::TLS : HTTPErrorKind::Other;
    default:
      return HTTPErrorKind::Other;
  }
}

class CurlHTTPClient : public HTTPClient {
 public:
  CurlHTTPClient() {
    // Archives made by older tools use RC2/3DES, which OpenSSL 3 keeps in the
    // legacy provider; loading it explicitly means loading default too.
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    static GSourceFuncs funcs = {&prepareSource, &checkSource, &dispatchSource, nullptr, nullptr, nullptr};
    source_ = g_source_new(&funcs, sizeof(Source));
    reinterpret_cast<Source*>(source_)->client = this;
    g_source_set_name(source_, "velum http");
    // GLib takes a source's fds out of the poll set while it dispatches,
    // unless it may recurse, and putting them back wakes the loop once more.
    // Nothing here runs the loop, so the source may recurse.
    g_source_set_can_recurse(source_, TRUE);
    g_source_attach(source_, g_main_context_default());
  }

  // Both run on the main thread, like the plugins that call them.
  TaskId start(HTTPRequest request, HTTPCompletion completion) override {
    auto task = std::make_unique<Task>();
    task->request = std::move(request);
    task->completion = std::move(completion);
    const TaskId id = task->id = ++nextId_;
    if (const CURLcode failure = setUp(*task); failure != CURLE_OK) {
      finish(std::move(task), failure, false);
      return id;
    }
    if (task->request.timeoutSeconds > 0) armExpiry(std::chrono::duration<double>(task->request.timeoutSeconds));
    curl_multi_add_handle(multi_, task->easy);
    running_.emplace(id, std::move(task));
    // Sends the request now rather than on the next turn of the loop.
    act(CURL_SOCKET_TIMEOUT, 0);
    // When answers lately came quickly, the main loop polls for this one for
    // a moment before it sleeps: waking a sleeping thread costs more than a
    // request to a near server takes.
    if (typicalAnswerUs_ >= 0 && typicalAnswerUs_ <= kAnswerWindow.count()) expectWakeupSoon(kAnswerWindow);
    return id;
  }

  bool cancel(TaskId id) override {
    auto it = running_.find(id);
    if (it == running_.end()) return false;
    auto task = std::move(it->second);
    running_.erase(it);
    curl_multi_remove_handle(multi_, task->easy);
    finish(std::move(task), CURLE_OK, true);
    return true;
  }

  std::shared_ptr<const ClientIdentity> importPKCS12(const Bytes& archive, const std::string& passphrase) override {
    const unsigned char* p = archive.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(archive.size()));
    if (!p12) {
      ERR_clear_error();
      return nullptr;
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    int ok = PKCS12_parse(p12, passphrase.c_str(), &key, &cert, &chain);
    PKCS12_free(p12);
    ERR_clear_error();
    if (ok != 1 || !key || !cert) {
      EVP_PKEY_free(key);
      X509_free(cert);
      if (chain) sk_X509_pop_free(chain, X509_free);
      return nullptr;
    }
    return std::make_shared<OpenSSLIdentity>(key, cert, chain);
  }

 private:
  struct Task {
    TaskId id = 0;
    HTTPRequest request;
    HTTPCompletion completion;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    int bodyFd = -1;  // the open bodyFile of the request, if it has one
    std::size_t bodyWritten = 0;
    // The request's timeout counts from the last sign of life: bytes moving
    // either way or a header arriving.
    std::chrono::steady_clock::time_point lastActivity;
    curl_off_t seenDown = 0, seenUp = 0;
    HTTPResponse response;
    int redirectsFollowed = 0;  // by this client, for methods libcurl would keep wrongly
    ~Task() {
      if (easy) curl_easy_cleanup(easy);
      curl_slist_free_all(headerList);
      if (bodyFd >= 0) ::close(bodyFd);
    }
  };

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* task = static_cast<Task*>(user);
    const size_t total = size * count;
    task->lastActivity = std::chrono::steady_clock::now();
    if (task->bodyFd < 0) {
      task->response.body.insert(task->response.body.end(), data, data + total);
      return total;
    }
    for (size_t written = 0; written < total;) {
      const ssize_t n = ::write(task->bodyFd, data + written, total - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;  // curl ends the transfer with a write error
      written += static_cast<size_t>(n);
    }
    task->bodyWritten += total;
    return total;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* task = static_cast<Task*>(user);
    task->lastActivity = std::chrono::steady_clock::now();
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {  // a new response (after a redirect or 100 Continue)
      task->response.headers.clear();
      if (task->bodyWritten > 0) {  // a body of an earlier response went to the file
        if (::ftruncate(task->bodyFd, 0) != 0 || ::lseek(task->bodyFd, 0, SEEK_SET) != 0) return 0;
        task->bodyWritten = 0;
      }
      return size * count;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) return size * count;
    std::string name = trim(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    auto& headers = task->response.headers;
    auto it = std::find_if(headers.begin(), headers.end(),
                           [&](const auto& h) { return asciiLowercase(h.first) == asciiLowercase(name); });
    if (it == headers.end())
      headers.emplace_back(name, value);
    else
      it->second += ", " + value;
    return size * count;
  }

  static int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* task = static_cast<Task*>(user);
    if (down != task->seenDown || up != task->seenUp) {
      task->seenDown = down;
      task->seenUp = up;
      task->lastActivity = std::chrono::steady_clock::now();
    }
    return 0;
  }

  static CURLcode onSSLContext(CURL*, void* sslctx, void* user) {
    auto* task = static_cast<Task*>(user);
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    const auto& trust = task->request.trust;
    if (trust.pinning == TrustPolicy::Pinning::Certificate) {
      // The pinned certificates are the only anchors, so a verified chain
      // always ends in one of them; with none nothing verifies.
      X509_STORE* store = X509_STORE_new();
      // A pinned leaf or intermediate is an anchor in its own right.
      X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
      for (const auto& der : trust.pinnedCertificates) {
        const unsigned char* p = der.data();
        if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()))) {
          X509_STORE_add_cert(store, cert);
          X509_free(cert);
        }
      }
      SSL_CTX_set_cert_store(ctx, store);
    }
    if (task->request.clientIdentity) {
      const auto* identity = dynamic_cast<const OpenSSLIdentity*>(task->request.clientIdentity.get());
      if (!identity || !identity->install(ctx)) return CURLE_SSL_CERTPROBLEM;
    }
    return CURLE_OK;
  }

  // Makes the easy handle of a task. Fails for a URL that is not http or
  // https (nothing else is fetched, not even through a redirect) and for a
  // body file that cannot be opened; the error buffer says why.
  CURLcode setUp(Task& task) {
    const auto& r = task.request;
    CURL* easy = task.easy = takeHandle();
    task.lastActivity = std::chrono::steady_clock::now();
    const auto url = URL::parse(r.url);
    const std::string scheme = url ? asciiLowercase(url->scheme()) : "";
    if (scheme != "http" && scheme != "https") {
      std::snprintf(task.errorBuffer, sizeof task.errorBuffer, "unsupported URL");
      return CURLE_UNSUPPORTED_PROTOCOL;
    }
    for (const auto& [name, value] : r.headers) {
      if (auto problem = headerProblem(name, value)) {
        std::snprintf(task.errorBuffer, sizeof task.errorBuffer, "%s", problem->c_str());
        return CURLE_BAD_FUNCTION_ARGUMENT;
      }
    }
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (!r.bodyFile.empty() && task.bodyFd < 0) {  // a later hop of a redirect keeps the open file
      task.bodyFd = vlm::linux_backend::openEmptiedForWriting(r.bodyFile);
      if (task.bodyFd < 0) {
        std::snprintf(task.errorBuffer, sizeof task.errorBuffer, "cannot open %s: %s", r.bodyFile.c_str(),
                      std::strerror(errno));
        return CURLE_WRITE_ERROR;
      }
      // Larger reads mean fewer writes for a body that may be large.
      curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kFileBufferSize);
    }
    curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &task);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, task.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &task);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &task);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, r.followRedirects && !followsRedirectsItself(r) ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // The timeout is one of inactivity, checked by expireIdleTransfers.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &task);
    // Compressed answers are decoded, whichever encodings the caller asks for.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");

    bool hasBody = r.method != "GET" && r.method != "HEAD" && (!r.body.empty() || r.method == "POST");
    if (r.method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      if (hasBody) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.empty() ? "" : reinterpret_cast<const char*>(r.body.data()));
      }
      if (r.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }

    bool hasContentType = false, hasExpect = false;
    for (const auto& [name, value] : r.headers) {
      std::string n = asciiLowercase(name);
      hasContentType |= n == "content-type";
      hasExpect |= n == "expect";
      // "Name;" is curl's way of sending a header with an empty value.
      task.headerList = curl_slist_append(task.headerList, (value.empty() ? name + ";" : name + ": " + value).c_str());
    }
    // curl would otherwise invent a form type for bodies the caller left untyped.
    if (hasBody && !hasContentType) task.headerList = curl_slist_append(task.headerList, "Content-Type:");
    if (!hasExpect) task.headerList = curl_slist_append(task.headerList, "Expect:");
    if (r.useCookieStorage &&
        HTTPCookieStorage::sharedHTTPCookieStorage().cookieAcceptPolicy() != HTTPCookieStorage::AcceptPolicy::Never)
      cookieJar().join(easy);
    else
      curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);  // a reused handle keeps its share through a reset
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, task.headerList);

    const auto& trust = r.trust;
    const bool special = sharesNothing(r);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, trust.allowInvalidCertificates ? 0L : 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, trust.validatesDomainName && !trust.allowInvalidCertificates ? 2L : 0L);
    if (special) {
      // A connection or TLS session made under one policy must not serve a
      // request of another, so these requests share nothing.
      curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
      // curl keeps the trust store it built for later handshakes; a pinned
      // store must not be handed to another request, nor a cached one to this.
      curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &onSSLContext);
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &task);
      if (trust.pinning != TrustPolicy::Pinning::None) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
      }
    }
    return CURLE_OK;
  }

  // Requests under a trust policy of their own, which must not share
  // connections, TLS sessions or trust stores with any other.
  static bool sharesNothing(const HTTPRequest& r) {
    const auto& trust = r.trust;
    return trust.pinning != TrustPolicy::Pinning::None || trust.allowInvalidCertificates ||
           !trust.validatesDomainName || r.clientIdentity;
  }

  // libcurl keeps a method it sends as CURLOPT_CUSTOMREQUEST across every
  // redirect (sending PUT where a 303 asks for GET, or PUT without its body
  // after a 301), and when it turns a POST into a GET it still sends the
  // caller's Content-Type. So requests with a body-carrying method follow
  // redirects here, one hop at a time; GET and HEAD are left to libcurl.
  static bool followsRedirectsItself(const HTTPRequest& r) { return r.method != "GET" && r.method != "HEAD"; }

  // Turns a finished transfer that answered with a redirect into the request
  // of the next hop. False when there is none to make: not a redirect, no
  // usable Location (a scheme other than http or https ends it there, as for
  // libcurl's own following), or too many hops.
  static bool prepareNextHop(Task& task) {
    auto& r = task.request;
    if (!r.followRedirects || !followsRedirectsItself(r) || task.redirectsFollowed >= kMaxRedirects) return false;
    long status = 0;
    curl_easy_getinfo(task.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return false;
    char* location = nullptr;
    curl_easy_getinfo(task.easy, CURLINFO_REDIRECT_URL, &location);
    const auto next = location ? URL::parse(location) : std::nullopt;
    if (!next || (next->scheme() != "http" && next->scheme() != "https")) return false;
    // Credentials the caller gave for one origin do not go to another, as
    // libcurl does for the redirects it follows itself.
    const auto previous = URL::parse(r.url);
    if (!previous || previous->scheme() != next->scheme() || asciiLowercase(previous->host()) != asciiLowercase(next->host()) ||
        previous->port() != next->port()) {
      r.headers.erase(std::remove_if(r.headers.begin(), r.headers.end(),
                                     [](const auto& h) {
                                       const std::string n = asciiLowercase(h.first);
                                       return n == "authorization" || n == "cookie";
                                     }),
                      r.headers.end());
    }
    r.url = location;
    // A 303 asks for the resource elsewhere, and browsers (and libcurl's
    // default CURLOPT_POSTREDIR) treat a 301 or 302 answering a POST alike: a
    // GET, without the body and the headers that described it.
    if (status == 303 || (r.method == "POST" && (status == 301 || status == 302))) {
      r.method = "GET";
      r.body.clear();
      r.headers.erase(std::remove_if(r.headers.begin(), r.headers.end(),
                                     [](const auto& h) {
                                       const std::string n = asciiLowercase(h.first);
                                       return n == "content-type" || n == "content-length" ||
                                              n == "content-encoding" || n == "content-language" ||
                                              n == "content-location";
                                     }),
                      r.headers.end());
    }
    ++task.redirectsFollowed;
    curl_easy_cleanup(task.easy);
    task.easy = nullptr;
    curl_slist_free_all(task.headerList);
    task.headerList = nullptr;
    task.response.body.clear();
    task.errorBuffer[0] = 0;
    return true;
  }

  void finish(std::unique_ptr<Task> task, CURLcode code, bool cancelled) {
    if (!cancelled) noteAnswerTime(std::chrono::steady_clock::now() - task->started);
    std::optional<HTTPResponse> response;
    std::optional<HTTPError> error;
    if (cancelled) {
      error = HTTPError{HTTPErrorKind::Cancelled, "cancelled"};
    } else if (code == CURLE_BAD_FUNCTION_ARGUMENT) {
      error = HTTPError{HTTPErrorKind::InvalidRequest, task->errorBuffer};
    } else if (code != CURLE_OK) {
      long osErrno = 0;
      curl_easy_getinfo(task->easy, CURLINFO_OS_ERRNO, &osErrno);
      std::string detail = task->errorBuffer[0] ? task->errorBuffer : curl_easy_strerror(code);
      error = HTTPError{kindOf(code, osErrno, detail), detail};
    }
    // A status line that arrived makes a response, even when the transfer
    // failed or was cancelled after it.
    long status = 0;
    if (task->easy) curl_easy_getinfo(task->easy, CURLINFO_RESPONSE_CODE, &status);
    if (!error || status > 0) {
      task->response.statusCode = status;
      char* effective = nullptr;
      curl_easy_getinfo(task->easy, CURLINFO_EFFECTIVE_URL, &effective);
      task->response.url = effective ? effective : task->request.url;
      response = std::move(task->response);
    }
    if (task->bodyFd >= 0) {
      ::close(task->bodyFd);  // the body file is whole before anyone hears of it
      task->bodyFd = -1;
    }
    giveBack(*task);
    // On a later turn of the loop: never inside start(), cancel() or curl.
    dispatchToMain([completion = std::move(task->completion), response = std::move(response),
                    error = std::move(error)]() mutable { completion(std::move(response), std::move(error)); });
  }

  // The GSource that watches curl's sockets (unix fds of the source) and
  // its timer and the inactivity check (asked in prepare and check, which
  // costs nothing when they change; a ready time would wake the loop).
  struct Source {
    GSource base;
    CurlHTTPClient* client;
  };

  static int onSocket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<CurlHTTPClient*>(user);
    auto it = self->sockets_.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it != self->sockets_.end()) {
        g_source_remove_unix_fd(self->source_, it->second);
        self->sockets_.erase(it);
      }
      return 0;
    }
    const auto events = static_cast<GIOCondition>(((what & CURL_POLL_IN) ? G_IO_IN : 0) |
                                                  ((what & CURL_POLL_OUT) ? G_IO_OUT : 0));
    if (it == self->sockets_.end())
      self->sockets_.emplace(fd, g_source_add_unix_fd(self->source_, fd, events));
    else
      g_source_modify_unix_fd(self->source_, it->second, events);
    return 0;
  }

  static int onTimer(CURLM*, long timeoutMs, void* user) {
    auto* self = static_cast<CurlHTTPClient*>(user);
    self->curlDue_ = timeoutMs < 0 ? -1 : g_get_monotonic_time() + gint64{timeoutMs} * 1000;
    return 0;
  }

  // The earlier of curl's timer and the inactivity check, or -1.
  gint64 nextDue() const {
    if (curlDue_ < 0) return expiryDue_;
    if (expiryDue_ < 0) return curlDue_;
    return std::min(curlDue_, expiryDue_);
  }

  static gboolean prepareSource(GSource* source, gint* timeout) {
    const gint64 due = reinterpret_cast<Source*>(source)->client->nextDue();
    if (due < 0) {
      *timeout = -1;
      return FALSE;
    }
    const gint64 left = due - g_source_get_time(source);
    if (left <= 0) {
      *timeout = 0;
      return TRUE;
    }
    *timeout = static_cast<gint>(std::min<gint64>((left + 999) / 1000, G_MAXINT));
    return FALSE;
  }

  static gboolean checkSource(GSource* source) {
    const gint64 due = reinterpret_cast<Source*>(source)->client->nextDue();
    return due >= 0 && due <= g_source_get_time(source);
  }

  static gboolean dispatchSource(GSource* source, GSourceFunc, gpointer) {
    auto* self = reinterpret_cast<Source*>(source)->client;
    // Sockets may come and go while curl acts on one, so each is looked up
    // again before it is asked about.
    std::vector<curl_socket_t> fds;
    fds.reserve(self->sockets_.size());
    for (const auto& entry : self->sockets_) fds.push_back(entry.first);
    for (const curl_socket_t fd : fds) {
      const auto it = self->sockets_.find(fd);
      if (it == self->sockets_.end()) continue;
      const GIOCondition ready = g_source_query_unix_fd(source, it->second);
      if (ready & G_IO_NVAL) {
        // Closed behind curl's back: watched on, it would be ready forever.
        g_source_remove_unix_fd(source, it->second);
        self->sockets_.erase(it);
      }
      const int flags = ((ready & G_IO_IN) ? CURL_CSELECT_IN : 0) | ((ready & G_IO_OUT) ? CURL_CSELECT_OUT : 0) |
                        ((ready & (G_IO_ERR | G_IO_HUP | G_IO_NVAL)) ? CURL_CSELECT_ERR : 0);
      if (flags) self->act(fd, flags);
    }
    const gint64 now = g_get_monotonic_time();
    if (self->curlDue_ >= 0 && self->curlDue_ <= now) {
      self->curlDue_ = -1;  // curl sets a new one if it wants one
      self->act(CURL_SOCKET_TIMEOUT, 0);
    }
    if (self->expiryDue_ >= 0 && self->expiryDue_ <= now) {
      self->expiryDue_ = -1;
      self->expireIdleTransfers();
    }
    return G_SOURCE_CONTINUE;
  }

  // Checks for transfers that may have been idle too long no later than
  // `after` from now.
  void armExpiry(std::chrono::duration<double> after) {
    const gint64 due = g_get_monotonic_time() + static_cast<gint64>(after.count() * 1e6) + 1000;
    if (expiryDue_ < 0 || due < expiryDue_) expiryDue_ = due;
  }

  // Easy handles of finished ordinary transfers wait, reset, for the next
  // requests: a reset handle costs less to set up than a new one. Handles
  // that served a special trust policy or wrote to a file are not kept.
  CURL* takeHandle() {
    if (spare_.empty()) return curl_easy_init();
    CURL* easy = spare_.back();
    spare_.pop_back();
    return easy;
  }

  void giveBack(Task& task) {
    CURL* easy = std::exchange(task.easy, nullptr);
    if (!easy) return;
    if (sharesNothing(task.request) || !task.request.bodyFile.empty() || spare_.size() >= kMaxSpareHandles) {
      curl_easy_cleanup(easy);
      return;
    }
    curl_easy_reset(easy);
    spare_.push_back(easy);
  }

  // Lets curl act on a socket (or its timer), then hands over what finished.
  void act(curl_socket_t fd, int flags) {
    int still = 0;
    curl_multi_socket_action(multi_, fd, flags, &still);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Task* raw = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
      CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi_, msg->easy_handle);
      auto it = running_.find(raw->id);
      if (code == CURLE_OK && prepareNextHop(*it->second)) {
        if (const CURLcode failure = setUp(*it->second); failure == CURLE_OK) {
          // The next hop starts on the next timer turn curl asks for.
          curl_multi_add_handle(multi_, it->second->easy);
          continue;
        } else {
          code = failure;
        }
      }
      auto task = std::move(it->second);
      running_.erase(it);
      finish(std::move(task), code, false);
    }
  }

  // How long requests have lately taken from start to answer, smoothed over
  // about eight of them (microseconds).
  void noteAnswerTime(std::chrono::steady_clock::duration took) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    typicalAnswerUs_ = typicalAnswerUs_ < 0 ? us : typicalAnswerUs_ + (us - typicalAnswerUs_) / 8;
  }

  // Ends the transfers that have been idle for longer than their timeout,
  // and sets the next check for the others.
  void expireIdleTransfers() {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    std::optional<steady_clock::duration> next;
    for (auto it = running_.begin(); it != running_.end();) {
      const double timeout = it->second->request.timeoutSeconds;
      if (timeout <= 0) {
        ++it;
        continue;
      }
      const auto deadline = it->second->lastActivity + duration_cast<steady_clock::duration>(duration<double>(timeout));
      if (now < deadline) {
        if (!next || deadline - now < *next) next = deadline - now;
        ++it;
        continue;
      }
      auto task = std::move(it->second);
      it = running_.erase(it);
      curl_multi_remove_handle(multi_, task->easy);
      std::snprintf(task->errorBuffer, sizeof task->errorBuffer, "The request timed out (%g s without progress).",
                    timeout);
      finish(std::move(task), CURLE_OPERATION_TIMEDOUT, false);
    }
    if (next) armExpiry(*next);
  }

  static constexpr long kFileBufferSize = 256 * 1024;
  static constexpr long kMaxRedirects = 16;
  // The main loop's polling window for an answer. Polling longer saves no
  // more than one wakeup, and meanwhile takes a CPU from a server on the same
  // machine that makes the answer.
  static constexpr auto kAnswerWindow = std::chrono::microseconds(300);
  std::int64_t typicalAnswerUs_ = -1;

  CURLM* multi_ = nullptr;
  GSource* source_ = nullptr;
  std::map<curl_socket_t, gpointer> sockets_;  // curl's sockets and their tags in source_
  gint64 curlDue_ = -1;                        // when curl's timer runs out (monotonic µs), or -1
  gint64 expiryDue_ = -1;                      // when to look for idle transfers, or -1
  TaskId nextId_ = 0;
  std::map<TaskId, std::unique_ptr<Task>> running_;
  static constexpr std::size_t kMaxSpareHandles = 8;
  std::vector<CURL*> spare_;
};

}  // namespace

}  // namespace vlm::services

vlm::HTTPCookieStorage& vlm::HTTPCookieStorage::sharedHTTPCookieStorage() {
  static HTTPCookieStorage storage(vlm::services::cookieJar());
  return storage;
}

namespace vlm::services {

HTTPClient& sharedHTTPClient() {
  // Never destroyed: transfers may still be running while the process
  // exits, and nothing owned here needs orderly teardown.
  static auto* client = new CurlHTTPClient();
  return *client;
}

}  // namespace vlm::services
