#pragma once
// HTTP requests made from native code on behalf of JavaScript, under a
// server-trust mode and a client certificate of the plugin's own. Requests run
// on the shell's HTTP client (never the web view's cookies) and answer on the
// main thread.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/services/DeviceServices.h"
#include "platform/services/HTTPClient.h"
#include "plugins/http/HttpSerializers.h"
#include "shell/VLMPlugin.h"
#include "shell/VLMPluginResult.h"

class VelumHttpPlugin : public VLMNamedPlugin<VelumHttpPlugin> {
 public:
  static constexpr const char* kClassName = "VelumHttpPlugin";
  const VLMActionTable& actions() const override;
  void pluginInitialize() override;

  void post(const VLMInvokedUrlCommand& command);
  void put(const VLMInvokedUrlCommand& command);
  void patch(const VLMInvokedUrlCommand& command);
  void get(const VLMInvokedUrlCommand& command);
  void delete_(const VLMInvokedUrlCommand& command);  // the action "delete"
  void head(const VLMInvokedUrlCommand& command);
  void options(const VLMInvokedUrlCommand& command);
  void uploadFiles(const VLMInvokedUrlCommand& command);
  void downloadFile(const VLMInvokedUrlCommand& command);
  void abort(const VLMInvokedUrlCommand& command);
  void setServerTrustMode(const VLMInvokedUrlCommand& command);
  void setClientAuthMode(const VLMInvokedUrlCommand& command);

  // The policy of a mode name; nullopt for a name that is not a mode.
  static std::optional<vlm::services::TrustPolicy> policyForMode(const std::string& mode);
  // The DER files "*.cer" of <bundle>/www/certificates, read once per process.
  static const std::vector<Bytes>& pinnedCertificates();
  static void forgetPinnedCertificates();  // tests read another bundle's set
  const vlm::services::TrustPolicy& securityPolicy() const { return securityPolicy_; }
  bool hasClientCredential() const { return x509Credential_ != nullptr; }

 private:
  struct Options {
    std::string url;
    Json headers = Json::object();
    double timeout = 60;
    bool followRedirects = true;
    std::string responseType = "text";
    std::string requestKey;  // the request id's JSON text
    std::string method;
  };
  enum class Kind { Data, NoData, Upload, Download };

  void executeRequestWithData(const VLMInvokedUrlCommand& command, const std::string& method);
  void executeRequestWithoutData(const VLMInvokedUrlCommand& command, const std::string& method);
  // Sends the request, entered under the request id; `finish` builds the answer.
  void startRequest(const VLMInvokedUrlCommand& command, const Options& options, vlm::http::SerializedRequest request,
                    Kind kind, std::string downloadPath = "");
  // `bodyFile`: where a download's body was streamed (removed or moved here).
  void complete(const VLMInvokedUrlCommand& command, const Options& options, Kind kind,
                const std::string& downloadPath, const std::string& bodyFile,
                std::optional<vlm::services::HTTPResponse> response,
                std::optional<vlm::services::HTTPError> error);
  // Argument checks shared by every request action; answers the error itself.
  std::optional<Options> readOptions(const VLMInvokedUrlCommand& command, std::size_t urlIndex,
                                     std::size_t headersIndex, std::size_t timeoutIndex, std::size_t redirectIndex,
                                     std::optional<std::size_t> responseTypeIndex, std::size_t requestIdIndex);
  void send(VLMCommandStatus status, Json message, const VLMInvokedUrlCommand& command);
  void sendSetupFailure(const VLMInvokedUrlCommand& command, const std::string& reason);
  // The platform's services, the HTTP client and the default header facts
  // among them; null when the plugin runs without a view controller.
  vlm::services::DeviceServices* deviceServices() const;
  vlm::services::HTTPClient* httpClient() const;
  vlm::http::DefaultHeaderFacts defaultHeaderFacts() const;
  static constexpr const char* kNoDeviceServices = "The device services are not available.";

  vlm::services::TrustPolicy securityPolicy_;
  std::shared_ptr<const vlm::services::ClientIdentity> x509Credential_;
  std::map<std::string, vlm::services::HTTPClient::TaskId> reqDict_;
};
