#include "platform/linux/LinuxWebView.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <cmath>
#include <map>
#include <vector>

#include "platform/linux/LinuxWidgets.h"
#include "platform/runtime/MainLoop.h"

namespace vlm::linux_backend {

using vlm::ui::NavigationAction;
using vlm::ui::NavigationType;
using vlm::ui::Rect;
using vlm::ui::WebViewConfiguration;

namespace {

// Set while a web view's "create" signal asks its UI delegate for a new view:
// the view made then must share the opener's web process (WebKit refuses a
// new page from any other), so makeLinuxWebView creates it "related".
WebKitWebView* gOpenerForNextWebView = nullptr;

constexpr const char* kOwnerKey = "vlm-web-view";

// Work that touches WebKit runs on the main thread; callers elsewhere hop.
void onMain(vlm::Task task) {
  if (vlm::isMainThread())
    task();
  else
    vlm::dispatchToMain(std::move(task));
}

std::optional<vlm::URL> parseURL(const char* text) {
  if (!text || !*text) return std::nullopt;
  return vlm::URL::parse(text);
}

Json toJson(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return nullptr;
  GCharPtr text(jsc_value_to_json(value, 0));
  if (!text) return nullptr;  // functions, symbols: nothing JSON can carry
  try {
    return Json::parse(text.get());
  } catch (const Json::exception&) {
    return nullptr;
  }
}

NavigationType navigationType(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::LinkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::FormResubmitted;
    default: return NavigationType::Other;
  }
}

std::optional<NavigationAction> navigationAction(WebKitNavigationAction* action, WebKitWebView* view) {
  if (!action) return std::nullopt;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  auto url = parseURL(request ? webkit_uri_request_get_uri(request) : nullptr);
  if (!url) return std::nullopt;
  NavigationAction out;
  out.request.url = *url;
  if (const char* method = request ? webkit_uri_request_get_http_method(request) : nullptr) out.request.httpMethod = method;
  out.navigationType = navigationType(webkit_navigation_action_get_navigation_type(action));
  // WebKit names a target frame only for navigations aimed elsewhere
  // (target="_blank", a named window).
  out.targetsMainFrame = webkit_navigation_action_get_frame_name(action) == nullptr;
  out.request.mainDocumentURL = out.targetsMainFrame ? url : parseURL(webkit_web_view_get_uri(view));
  return out;
}

// Answers one policy decision exactly once: the first call wins, and a
// handler dropped without being called ignores the navigation.
class PolicyAnswer {
 public:
  explicit PolicyAnswer(WebKitPolicyDecision* decision) : decision_(retainGObject(decision)) {}
  ~PolicyAnswer() {
    if (answered_) return;
    auto decision = std::make_shared<GObjectPtr<WebKitPolicyDecision>>(std::move(decision_));
    onMain([decision] { webkit_policy_decision_ignore(decision->get()); });
  }
  PolicyAnswer(const PolicyAnswer&) = delete;
  PolicyAnswer& operator=(const PolicyAnswer&) = delete;

  static void answer(const std::shared_ptr<PolicyAnswer>& self, bool allow) {
    onMain([self, allow] {
      if (self->answered_) return;
      self->answered_ = true;
      if (allow)
        webkit_policy_decision_use(self->decision_.get());
      else
        webkit_policy_decision_ignore(self->decision_.get());
    });
  }

 private:
  GObjectPtr<WebKitPolicyDecision> decision_;
  bool answered_ = false;
};

// Holds an open script dialog until the UI delegate answers; the page's
// script waits for it. Closing without an answer gives the defaults
// (alert dismissed, confirm false, prompt cancelled). The close always
// happens on a later turn: WebKit releases the dialog after the
// "script-dialog" emission returns, and a dialog closed inside it is gone by
// then.
class DialogAnswer {
 public:
  explicit DialogAnswer(WebKitScriptDialog* dialog) : dialog_(webkit_script_dialog_ref(dialog)) {}
  ~DialogAnswer() {
    if (closed_) return;
    auto dialog = std::make_shared<Dialog>(std::move(dialog_));
    vlm::dispatchToMain([dialog] { webkit_script_dialog_close(dialog->get()); });
  }
  DialogAnswer(const DialogAnswer&) = delete;
  DialogAnswer& operator=(const DialogAnswer&) = delete;

  static void close(const std::shared_ptr<DialogAnswer>& self, std::optional<bool> confirmed,
                    std::optional<std::string> text) {
    vlm::dispatchToMain([self, confirmed, text] {
      if (self->closed_) return;
      self->closed_ = true;
      WebKitScriptDialog* dialog = self->dialog_.get();
      if (confirmed) webkit_script_dialog_confirm_set_confirmed(dialog, *confirmed);
      if (text) webkit_script_dialog_prompt_set_text(dialog, text->c_str());
      webkit_script_dialog_close(dialog);
    });
  }

 private:
  using Dialog = GHandle<WebKitScriptDialog, webkit_script_dialog_unref>;
  Dialog dialog_;
  bool closed_ = false;
};

// One request for a custom scheme, answered by the shell's scheme handler.
class SchemeTask final : public vlm::ui::URLSchemeTask, public std::enable_shared_from_this<SchemeTask> {
 public:
  SchemeTask(WebKitURISchemeRequest* request, vlm::URL url) : request_(retainGObject(request)) {
    urlRequest_.url = std::move(url);
  }

  const vlm::ui::URLRequest& request() const override { return urlRequest_; }

  void didReceiveResponse(const vlm::ui::URLSchemeResponse& response) override {
    onMain([self = shared_from_this(), response] {
      self->response_ = response;
      self->hasResponse_ = true;
    });
  }
  void didReceiveData(const Bytes& data) override {
    onMain([self = shared_from_this(), data] { self->data_.insert(self->data_.end(), data.begin(), data.end()); });
  }
  void didFinish() override {
    onMain([self = shared_from_this()] { self->finish(); });
  }
  void didFailWithError(const std::string& description) override {
    onMain([self = shared_from_this(), description] { self->fail(description); });
  }

  // WebKit no longer waits for it (its web view went away).
  void stop() { done_ = true; }
  bool done() const { return done_; }

  void fail(const std::string& description) {
    if (done_) return;
    done_ = true;
    GErrorHolder error(
        g_error_new_literal(g_quark_from_static_string("vlm-url-scheme-error-quark"), 0, description.c_str()));
    webkit_uri_scheme_request_finish_error(request_.get(), error.get());
  }

 private:
  void finish() {
    if (done_) return;
    done_ = true;
    GHandle<GBytes, g_bytes_unref> bytes(g_bytes_new(data_.data(), data_.size()));
    auto stream = adoptGObject(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response =
        adoptGObject(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(data_.size())));
    webkit_uri_scheme_response_set_status(response.get(), hasResponse_ ? response_.statusCode : 200, nullptr);
    if (hasResponse_ && !response_.mimeType.empty())
      webkit_uri_scheme_response_set_content_type(response.get(), response_.mimeType.c_str());
    if (hasResponse_ && response_.isHTTP) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (const auto& [name, value] : response_.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
      webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response(request_.get(), response.get());
    data_.clear();
  }

  GObjectPtr<WebKitURISchemeRequest> request_;
  vlm::ui::URLRequest urlRequest_;
  vlm::ui::URLSchemeResponse response_;
  bool hasResponse_ = false;
  Bytes data_;
  bool done_ = false;
};

class LinuxWebView;

LinuxWebView* ownerOf(WebKitWebView* view) {
  return view ? static_cast<LinuxWebView*>(g_object_get_data(G_OBJECT(view), kOwnerKey)) : nullptr;
}

class LinuxWebView final : public GtkView<vlm::ui::WebView> {
 public:
  LinuxWebView(std::shared_ptr<WebProcessPool> pool, Rect frame, const WebViewConfiguration& configuration,
               WebKitWebView* opener)
      : GtkView(frame), pool_(std::move(pool)), configuration_(configuration), opener_(opener) {
    configuration_.processPool = pool_;

    settings_ = adoptGObject(webkit_settings_new());
    WebKitSettings* settings = settings_.get();
    webkit_settings_set_allow_file_access_from_file_urls(settings, configuration.allowFileAccessFromFileURLs);
    webkit_settings_set_allow_universal_access_from_file_urls(settings,
                                                              configuration.allowUniversalAccessFromFileURLs);
    webkit_settings_set_media_playback_requires_user_gesture(
        settings, configuration.mediaTypesRequiringUserActionForPlayback != vlm::ui::MediaTypes::None);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (!configuration.applicationNameForUserAgent.empty())
      webkit_settings_set_user_agent_with_application_details(
          settings, configuration.applicationNameForUserAgent.c_str(), nullptr);

    content_ = adoptGObject(webkit_user_content_manager_new());
    for (const auto& script : configuration.userScripts) {
      GHandle<WebKitUserScript, webkit_user_script_unref> userScript(webkit_user_script_new(
          script.source.c_str(),
          script.mainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
          script.atDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                 : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
          nullptr, nullptr));
      webkit_user_content_manager_add_script(content_.get(), userScript.get());
    }
    for (const auto& [name, handler] : configuration.scriptMessageHandlers) connectMessageHandler(name);
    for (const auto& [name, handler] : configuration.scriptMessageHandlersWithReply) connectReplyHandler(name);
    for (const auto& [scheme, handler] : configuration.urlSchemeHandlers) pool_->registerScheme(scheme);

    // A view opened by a page must live in its opener's web process, which
    // also fixes its context and session.
    // Under automation every view must say so when it is made: WebKit lets a
    // driver use only views created controlled by automation.
    const gboolean automated = pool_->automationAllowed();
    // (A related view takes it from its opener.)
    gpointer view = opener ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings", settings,
                                          "user-content-manager", content_.get(), nullptr)
                           : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", pool_->context(), "network-session",
                                          pool_->session(), "settings", settings, "user-content-manager",
                                          content_.get(), "is-controlled-by-automation", automated, nullptr);
    webView_ = sinkGObject(WEBKIT_WEB_VIEW(view));
    if (!opener) pool_->viewCreated(webView_.get());
    g_object_set_data(G_OBJECT(webView_.get()), kOwnerKey, this);

    GtkWidget* widget = GTK_WIDGET(webView_.get());
    gtk_fixed_put(container(), widget, 0, 0);
    placeWidget(widget, bounds());

    g_signal_connect(webView_.get(), "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(webView_.get(), "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(webView_.get(), "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(webView_.get(), "web-process-terminated", G_CALLBACK(onProcessTerminated), this);
    g_signal_connect(webView_.get(), "script-dialog", G_CALLBACK(onScriptDialog), this);
    g_signal_connect(webView_.get(), "create", G_CALLBACK(onCreate), this);
    g_signal_connect(webView_.get(), "close", G_CALLBACK(onClose), this);
  }

  ~LinuxWebView() override {
    // Requests still open are abandoned: their handler is told to stop.
    const auto tasks = std::move(tasks_);
    for (const auto& task : tasks) {
      if (task->done()) continue;
      task->stop();
      auto found = configuration_.urlSchemeHandlers.find(schemeOf(*task));
      if (found != configuration_.urlSchemeHandlers.end() && found->second)
        found->second->stopURLSchemeTask(*this, task);
    }
    for (const auto& [name, id] : messageHandlers_) g_signal_handler_disconnect(content_.get(), id);
    for (const auto& [name, id] : replyHandlers_) g_signal_handler_disconnect(content_.get(), id);
    g_signal_handlers_disconnect_by_data(webView_.get(), this);
    g_object_set_data(G_OBJECT(webView_.get()), kOwnerKey, nullptr);
    // Stop the page's activity now; the widget itself goes with its container.
    webkit_web_view_stop_loading(webView_.get());
  }

  WebKitWebView* webKitView() const { return webView_.get(); }
  WebKitWebView* opener() const { return opener_; }

  // --- loading
  void loadRequest(const vlm::ui::URLRequest& request) override {
    // No timeout counterpart: WebKit's network layer applies its own.
    auto uriRequest = adoptGObject(webkit_uri_request_new(request.url.absoluteString().c_str()));
    webkit_web_view_load_request(webView_.get(), uriRequest.get());
  }
  void loadFileURL(const vlm::URL& url, const vlm::URL& readAccessURL) override {
    // Read access to sibling files comes from the file-URL settings.
    webkit_web_view_load_uri(webView_.get(), url.absoluteString().c_str());
  }
  void loadHTMLString(const std::string& html, const std::optional<vlm::URL>& baseURL) override {
    webkit_web_view_load_html(webView_.get(), html.c_str(),
                              baseURL ? baseURL->absoluteString().c_str() : "about:blank");
  }
  // A hidden web view stays mapped, but draws nothing and takes no input,
  // focus or place in the accessibility tree. WebKit paints only mapped
  // views, so a page loading behind the launch screen is painted as it
  // loads, as it would be in view; unmapped, all of its first paint would
  // wait for the moment it is shown, when the page's first calls to the
  // shell are made, and slow them down.
  void setHidden(bool hidden) override {
    vlm::ui::WebView::setHidden(hidden);
    GtkWidget* widget = GTK_WIDGET(webView_.get());
    gtk_widget_set_opacity(widget, hidden ? 0 : 1);
    setWidgetReachable(widget, !hidden);
    gtk_accessible_update_state(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_HIDDEN, hidden, -1);
  }
  void reload() override { webkit_web_view_reload(webView_.get()); }
  void stopLoading() override { webkit_web_view_stop_loading(webView_.get()); }
  void goBack() override { webkit_web_view_go_back(webView_.get()); }
  bool canGoBack() const override { return webkit_web_view_can_go_back(webView_.get()); }
  bool canGoForward() const override { return webkit_web_view_can_go_forward(webView_.get()); }
  void goForward() override { webkit_web_view_go_forward(webView_.get()); }

  void evaluateJavaScript(const std::string& script, EvaluationCompletion completion) override {
    auto* pending = new EvaluationCompletion(std::move(completion));
    webkit_web_view_evaluate_javascript(
        webView_.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<EvaluationCompletion> completion(static_cast<EvaluationCompletion*>(data));
          GErrorHolder error;
          auto value =
              adoptGObject(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
          if (!*completion) return;
          if (!value) {
            (*completion)(std::nullopt, error ? error.message() : std::string("JavaScript evaluation failed"));
            return;
          }
          if (jsc_value_is_string(value.get())) {
            GCharPtr text(jsc_value_to_string(value.get()));
            (*completion)(Json(toString(text)), std::nullopt);
            return;
          }
          (*completion)(toJson(value.get()), std::nullopt);
        },
        pending);
  }

  // --- script messages
  void addScriptMessageHandler(std::weak_ptr<vlm::ui::ScriptMessageHandler> handler,
                               const std::string& name) override {
    configuration_.scriptMessageHandlers[name] = std::move(handler);
    connectMessageHandler(name);
  }
  void removeScriptMessageHandlerForName(const std::string& name) override {
    configuration_.scriptMessageHandlers.erase(name);
    auto found = messageHandlers_.find(name);
    if (found == messageHandlers_.end()) return;
    g_signal_handler_disconnect(content_.get(), found->second);
    webkit_user_content_manager_unregister_script_message_handler(content_.get(), name.c_str(), nullptr);
    messageHandlers_.erase(found);
  }

  // --- state and settings
  std::optional<vlm::URL> URL() const override { return parseURL(webkit_web_view_get_uri(webView_.get())); }
  std::optional<std::string> title() const override {
    const char* title = webkit_web_view_get_title(webView_.get());
    return title ? std::optional<std::string>(title) : std::nullopt;
  }
  void setCustomUserAgent(const std::string& userAgent) override {
    // NULL restores WebKit's own agent (with the application details).
    webkit_settings_set_user_agent(settings_.get(), userAgent.empty() ? nullptr : userAgent.c_str());
  }
  void setAllowsBackForwardNavigationGestures(bool allow) override {
    webkit_settings_set_enable_back_forward_navigation_gestures(settings_.get(), allow);
  }
  void setMinimumFontSize(double size) override {
    webkit_settings_set_minimum_font_size(settings_.get(), static_cast<guint32>(std::max(0.0, std::round(size))));
  }
  const WebViewConfiguration& configuration() const override { return configuration_; }

  // WebKitGTK's view scrolls its content itself: it is its own scroll view.
  bool isScrollView() const override { return true; }

  // A long press recognised before WebKit sees it and claimed, so the press
  // does nothing (no context menu, no selection). GTK's long-press time is
  // scaled to the wanted duration; movement beyond the allowance cancels it.
  void addLongPressGesture(const LongPressGesture& gesture) override {
    vlm::ui::WebView::addLongPressGesture(gesture);
    GtkGesture* press = gtk_gesture_long_press_new();
    int defaultMs = 500;
    g_object_get(gtk_widget_get_settings(GTK_WIDGET(webView_.get())), "gtk-long-press-time", &defaultMs, nullptr);
    const double factor = defaultMs > 0 ? gesture.minimumPressDuration * 1000.0 / defaultMs : 1.0;
    gtk_gesture_long_press_set_delay_factor(GTK_GESTURE_LONG_PRESS(press), std::max(factor, 0.5));
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    g_signal_connect(press, "pressed", G_CALLBACK(+[](GtkGestureLongPress* recognizer, double, double, gpointer) {
                       gtk_gesture_set_state(GTK_GESTURE(recognizer), GTK_EVENT_SEQUENCE_CLAIMED);
                     }),
                     nullptr);
    gtk_widget_add_controller(GTK_WIDGET(webView_.get()), GTK_EVENT_CONTROLLER(press));
  }

  // --- custom schemes
  void startSchemeTask(WebKitURISchemeRequest* request) {
    const char* scheme = webkit_uri_scheme_request_get_scheme(request);
    auto url = parseURL(webkit_uri_scheme_request_get_uri(request));
    auto found = configuration_.urlSchemeHandlers.find(scheme ? scheme : "");
    auto task = std::make_shared<SchemeTask>(request, url.value_or(vlm::URL()));
    if (!url || found == configuration_.urlSchemeHandlers.end() || !found->second) {
      task->fail("unsupported URL");
      return;
    }
    std::erase_if(tasks_, [](const auto& t) { return t->done(); });
    tasks_.push_back(task);
    auto keep = weak_from_this().lock();
    found->second->startURLSchemeTask(*this, task);
  }

 protected:
  GtkWidget* bottomWidget() const override { return GTK_WIDGET(webView_.get()); }
  void boundsSizeChanged() override {
    placeWidget(GTK_WIDGET(webView_.get()), bounds());
    GtkView::boundsSizeChanged();
  }

 private:
  struct MessageBinding {
    LinuxWebView* view;
    std::string name;
  };

  static std::string schemeOf(const SchemeTask& task) { return task.request().url.scheme(); }

  std::shared_ptr<vlm::ui::WebView> self() {
    return std::static_pointer_cast<vlm::ui::WebView>(weak_from_this().lock());
  }

  void connectMessageHandler(const std::string& name) {
    if (messageHandlers_.count(name)) return;  // the map entry already routes to the new handler
    if (!webkit_user_content_manager_register_script_message_handler(content_.get(), name.c_str(), nullptr)) return;
    const std::string signal = "script-message-received::" + name;
    messageHandlers_[name] = g_signal_connect_data(
        content_.get(), signal.c_str(), G_CALLBACK(onScriptMessage), new MessageBinding{this, name},
        [](gpointer data, GClosure*) { delete static_cast<MessageBinding*>(data); }, GConnectFlags(0));
  }

  void connectReplyHandler(const std::string& name) {
    if (replyHandlers_.count(name)) return;
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), name.c_str(), nullptr))
      return;
    const std::string signal = "script-message-with-reply-received::" + name;
    replyHandlers_[name] = g_signal_connect_data(
        content_.get(), signal.c_str(), G_CALLBACK(onScriptMessageWithReply), new MessageBinding{this, name},
        [](gpointer data, GClosure*) { delete static_cast<MessageBinding*>(data); }, GConnectFlags(0));
  }

  // Keeps WebKit's reply and the JavaScript context the message came in, in
  // which the answer's string is made.
  class Reply final : public vlm::ui::ScriptMessageReply {
   public:
    Reply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(retainGObject(context)) {}
    ~Reply() override { webkit_script_message_reply_unref(reply_); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    void returnString(const std::string& text) override {
      if (answered_) return;
      answered_ = true;
      auto value = adoptGObject(jsc_value_new_string(context_.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply_, value.get());
    }

   private:
    WebKitScriptMessageReply* reply_;
    GObjectPtr<JSCContext> context_;
    bool answered_ = false;
  };

  static gboolean onScriptMessageWithReply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                           gpointer data) {
    auto* binding = static_cast<MessageBinding*>(data);
    LinuxWebView* view = binding->view;
    auto found = view->configuration_.scriptMessageHandlersWithReply.find(binding->name);
    if (found == view->configuration_.scriptMessageHandlersWithReply.end()) return FALSE;
    auto handler = found->second.lock();
    if (!handler) return FALSE;  // WebKit answers undefined
    auto keep = view->self();
    const std::string name = binding->name;
    handler->didReceiveScriptMessageWithReply(*view, name, toJson(value),
                                              std::make_unique<Reply>(reply, jsc_value_get_context(value)));
    return TRUE;
  }

  static void onScriptMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* binding = static_cast<MessageBinding*>(data);
    LinuxWebView* view = binding->view;
    auto found = view->configuration_.scriptMessageHandlers.find(binding->name);
    if (found == view->configuration_.scriptMessageHandlers.end()) return;
    auto handler = found->second.lock();
    if (!handler) return;  // its owner is gone: the message has nowhere to go
    auto keep = view->self();
    const std::string name = binding->name;  // the handler may remove the binding
    handler->didReceiveScriptMessage(*view, name, toJson(value));
  }

  static gboolean onDecidePolicy(WebKitWebView* webView, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    auto* view = static_cast<LinuxWebView*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;  // responses: WebKit's default (show or download)
    auto action = navigationAction(
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)),
        webView);
    // A new window needs someone to make the view (through "create" once the
    // navigation is allowed); without a UI delegate there is none.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && !view->uiDelegate()) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    auto delegate = view->navigationDelegate();
    if (!delegate || !action) return FALSE;
    auto answer = std::make_shared<PolicyAnswer>(decision);
    auto keep = view->self();
    delegate->decidePolicyForNavigationAction(*view, *action,
                                              [answer](bool allow) { PolicyAnswer::answer(answer, allow); });
    return TRUE;
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<LinuxWebView*>(data);
    auto keep = view->self();
    auto delegate = view->navigationDelegate();
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        view->committed_ = false;
        view->failed_ = false;
        if (delegate) delegate->didStartProvisionalNavigation(*view);
        break;
      case WEBKIT_LOAD_COMMITTED: view->committed_ = true; break;
      case WEBKIT_LOAD_FINISHED:
        // WebKit ends a failed load with FINISHED as well; that one was
        // already reported as a failure.
        if (!view->failed_ && delegate) delegate->didFinishNavigation(*view);
        break;
      default: break;
    }
  }

  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    auto* view = static_cast<LinuxWebView*>(data);
    auto keep = view->self();
    view->failed_ = true;
    const std::string message = error && error->message ? error->message : "";
    const int code = error ? error->code : 0;
    if (auto delegate = view->navigationDelegate()) {
      if (view->committed_)
        delegate->didFailNavigation(*view, code, message);
      else
        delegate->didFailProvisionalNavigation(*view, code, message);
    }
    return TRUE;  // the shell shows its own error page
  }

  static void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* view = static_cast<LinuxWebView*>(data);
    auto keep = view->self();
    if (auto delegate = view->navigationDelegate()) delegate->webContentProcessDidTerminate(*view);
  }

  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* view = static_cast<LinuxWebView*>(data);
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
    auto answer = std::make_shared<DialogAnswer>(dialog);
    auto delegate = view->uiDelegate();
    if (!delegate) {
      DialogAnswer::close(answer, std::nullopt, std::nullopt);
      return TRUE;
    }
    auto keep = view->self();
    const char* raw = webkit_script_dialog_get_message(dialog);
    const std::string message = raw ? raw : "";
    switch (type) {
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        delegate->runJavaScriptAlertPanel(*view, message,
                                          [answer] { DialogAnswer::close(answer, std::nullopt, std::nullopt); });
        break;
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        delegate->runJavaScriptConfirmPanel(
            *view, message, [answer](bool confirmed) { DialogAnswer::close(answer, confirmed, std::nullopt); });
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        const char* fallback = webkit_script_dialog_prompt_get_default_text(dialog);
        delegate->runJavaScriptTextInputPanel(
            *view, message, fallback ? fallback : "",
            [answer](std::optional<std::string> text) { DialogAnswer::close(answer, std::nullopt, std::move(text)); });
        break;
      }
      default: DialogAnswer::close(answer, std::nullopt, std::nullopt); break;
    }
    return TRUE;
  }

  static GtkWidget* onCreate(WebKitWebView* webView, WebKitNavigationAction* navigation, gpointer data) {
    auto* view = static_cast<LinuxWebView*>(data);
    auto delegate = view->uiDelegate();
    if (!delegate) return nullptr;
    auto action = navigationAction(navigation, webView).value_or(NavigationAction{});
    // A request for a new view targets a frame that does not exist yet;
    // WebKitGTK gives no frame name here, so say so explicitly.
    action.targetsMainFrame = false;
    auto keep = view->self();
    WebKitWebView* previous = std::exchange(gOpenerForNextWebView, webView);
    auto created = delegate->createWebView(*view, action);
    gOpenerForNextWebView = previous;
    auto* linux = dynamic_cast<LinuxWebView*>(created.get());
    if (!linux || linux->opener() != webView) return nullptr;
    // WebKit keeps only the page; the view stays with its opener until its
    // page closes it.
    view->opened_.push_back(created);
    linux->openerView_ = view->self();
    return GTK_WIDGET(linux->webKitView());
  }

  static void onClose(WebKitWebView*, gpointer data) {
    auto* view = static_cast<LinuxWebView*>(data);
    auto keep = view->self();
    if (auto delegate = view->uiDelegate()) delegate->webViewDidClose(*view);
    // Off screen is not enough: while the opener holds the view, its page
    // keeps running hidden. Released on a later turn, since WebKit is still
    // emitting "close" on it.
    vlm::dispatchToMain([opener = view->openerView_, closed = std::weak_ptr<vlm::ui::WebView>(keep)] {
      auto openerView = std::static_pointer_cast<LinuxWebView>(opener.lock());
      auto closedView = closed.lock();
      if (!openerView || !closedView) return;
      std::erase(openerView->opened_, closedView);
    });
  }

  std::shared_ptr<WebProcessPool> pool_;
  WebViewConfiguration configuration_;
  WebKitWebView* opener_;  // only compared, never dereferenced
  GObjectPtr<WebKitSettings> settings_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> webView_;
  std::map<std::string, gulong> messageHandlers_;
  std::map<std::string, gulong> replyHandlers_;
  std::vector<std::shared_ptr<SchemeTask>> tasks_;
  std::vector<std::shared_ptr<vlm::ui::WebView>> opened_;
  std::weak_ptr<vlm::ui::WebView> openerView_;  // the LinuxWebView whose page opened this one
  bool committed_ = false;
  bool failed_ = false;
};

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  if (LinuxWebView* view = ownerOf(webkit_uri_scheme_request_get_web_view(request))) {
    view->startSchemeTask(request);
    return;
  }
  // A view that is being torn down, or one this backend did not make.
  GErrorHolder error(g_error_new_literal(g_quark_from_static_string("vlm-url-scheme-error-quark"), 0,
                                         "no handler for this request"));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

WebProcessPool::WebProcessPool(const std::string& dataDirectory) {
  if (dataDirectory.empty()) {
    session_ = adoptGObject(webkit_network_session_new_ephemeral());
  } else {
    const std::string data = dataDirectory + "/Library/WebKit";
    const std::string cache = dataDirectory + "/Library/Caches/WebKit";
    session_ = adoptGObject(webkit_network_session_new(data.c_str(), cache.c_str()));
    // Cookies survive restarts, as the app's other web data does.
    const std::string cookies = data + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session_.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  context_ = adoptGObject(webkit_web_context_new());
}

void WebProcessPool::registerScheme(const std::string& scheme) {
  if (scheme.empty() || !schemes_.insert(scheme).second) return;
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), onSchemeRequest, nullptr, nullptr);
  // Pages served from the scheme are a secure context and may fetch() from it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// ---- automation ----

struct WebProcessPool::Automation {
  std::string name;
  std::string version;
  std::function<void()> sessionEnded;
  // The pool's top-level views, oldest first (weak: cleared when a view goes).
  std::vector<std::unique_ptr<WebKitWebView*>> views;
  std::set<WebKitWebView*> handedOut;
  WebKitAutomationSession* session = nullptr;  // weak

  // The weak references must not outlive this object: views and the session
  // can outlive the pool (a view holds its context).
  ~Automation() {
    for (const auto& slot : views) {
      if (!*slot) continue;
      g_signal_handlers_disconnect_by_data(*slot, this);
      g_object_remove_weak_pointer(G_OBJECT(*slot), reinterpret_cast<gpointer*>(slot.get()));
    }
    if (session) {
      g_object_weak_unref(G_OBJECT(session), sessionGone, this);
      g_object_remove_weak_pointer(G_OBJECT(session), reinterpret_cast<gpointer*>(&session));
    }
  }

  static void sessionGone(gpointer data, GObject*) {
    auto* automation = static_cast<Automation*>(data);
    if (automation->sessionEnded) automation->sessionEnded();
  }

  WebKitWebView* unclaimedView() {
    for (const auto& slot : views)
      if (*slot && !handedOut.count(*slot)) return *slot;
    return nullptr;
  }

  // A new window for a browsing context the driver opens (WebDriver's "New
  // Window"): a plain view sharing the app's web process, closed by the driver.
  WebKitWebView* newWindowView() {
    WebKitWebView* related = nullptr;
    for (const auto& slot : views)
      if (*slot) related = related ? related : *slot;
    if (!related) return nullptr;
    // A related view takes "is-controlled-by-automation" from the view it is related to.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, nullptr));
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window, name.c_str());
    gtk_window_set_default_size(window, 1024, 768);
    gtk_window_set_child(window, view);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* closing, gpointer) {
      // WebKit is still emitting "close" on the view: its window goes on a later turn.
      g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer window) -> gboolean {
        gtk_window_destroy(GTK_WINDOW(window));
        return G_SOURCE_REMOVE;
      }, g_object_ref(gtk_widget_get_root(GTK_WIDGET(closing))), g_object_unref);
    }), nullptr);
    gtk_window_present(window);
    return WEBKIT_WEB_VIEW(view);
  }
};

namespace {

// Major, minor and micro of a version text such as "1.4.0-dev".
void setApplicationVersion(WebKitApplicationInfo* info, const std::string& version) {
  unsigned parts[3] = {0, 0, 0};
  std::size_t at = 0;
  for (unsigned& part : parts) {
    std::size_t used = 0;
    try {
      part = static_cast<unsigned>(std::stoul(version.substr(at), &used));
    } catch (const std::exception&) {
      break;
    }
    at += used;
    if (at >= version.size() || version[at] != '.') break;
    ++at;
  }
  webkit_application_info_set_version(info, static_cast<guint64>(parts[0]), static_cast<guint64>(parts[1]),
                                      static_cast<guint64>(parts[2]));
}

WebKitWebView* onAutomationCreateWebView(WebKitAutomationSession*, gpointer data) {
  auto* automation = static_cast<WebProcessPool::Automation*>(data);
  if (WebKitWebView* view = automation->unclaimedView()) {
    automation->handedOut.insert(view);
    // The driver closing the app's own window (also when it deletes its
    // session) ends the app, as closing a browser's last window does.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
      auto* automation = static_cast<WebProcessPool::Automation*>(data);
      if (automation->sessionEnded) automation->sessionEnded();
    }), automation);
    return view;
  }
  WebKitWebView* view = automation->newWindowView();
  if (view) automation->handedOut.insert(view);
  return view;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* automation = static_cast<WebProcessPool::Automation*>(data);
  GHandle<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), automation->name.c_str());
  setApplicationVersion(info.get(), automation->version);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateWebView), automation);
  // The driver's session ends with its connection; WebKit then drops the
  // session object, and the app has nobody left to serve.
  if (automation->session) return;  // one driver per run
  automation->session = session;
  g_object_add_weak_pointer(G_OBJECT(session), reinterpret_cast<gpointer*>(&automation->session));
  g_object_weak_ref(G_OBJECT(session), WebProcessPool::Automation::sessionGone, automation);
}

}  // namespace

void WebProcessPool::allowAutomation(std::string applicationName, std::string version,
                                     std::function<void()> sessionEnded) {
  if (automation_) return;
  automation_ = std::make_shared<Automation>();
  automation_->name = std::move(applicationName);
  automation_->version = std::move(version);
  automation_->sessionEnded = std::move(sessionEnded);
  webkit_web_context_set_automation_allowed(context_.get(), TRUE);
  g_signal_connect(context_.get(), "automation-started", G_CALLBACK(onAutomationStarted), automation_.get());
}

void WebProcessPool::viewCreated(WebKitWebView* view) {
  if (!automation_) return;
  auto slot = std::make_unique<WebKitWebView*>(view);
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(slot.get()));
  automation_->views.push_back(std::move(slot));
}

std::shared_ptr<vlm::ui::WebView> makeLinuxWebView(const std::shared_ptr<WebProcessPool>& pool, Rect frame,
                                                   const WebViewConfiguration& configuration) {
  return std::make_shared<LinuxWebView>(pool, frame, configuration, gOpenerForNextWebView);
}

}  // namespace vlm::linux_backend
