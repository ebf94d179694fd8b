/*
 * Checks the user's fingerprint through fprintd on the system D-Bus. The query methods call
 * probe() afresh, which finds the default reader and the current user's enrolled fingers.
 * evaluatePolicy() builds the prompt, moves to the main thread, probes and hands the reader to a
 * Session, which claims it, listens for its status signal, shows the prompt and starts the scan.
 * Scan results and button presses both end in Session::finish(), which frees the reader and
 * replies. A GTK prompt for such a session follows at the end.
 */
#include "platform/linux/LinuxBiometrics.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>

#include "platform/linux/GObjectPtr.h"
#include "platform/runtime/MainLoop.h"

namespace vlm::linux_backend {

namespace svc = vlm::services;

namespace {

constexpr const char* kBusName = "net.reactivated.Fprint";
constexpr const char* kManagerPath = "/net/reactivated/Fprint/Manager";
constexpr const char* kManagerInterface = "net.reactivated.Fprint.Manager";
constexpr const char* kDeviceInterface = "net.reactivated.Fprint.Device";
constexpr const char* kNoEnrolledPrints = "net.reactivated.Fprint.Error.NoEnrolledPrints";
// Limit for one bus call. The calls are synchronous and hold up their thread; probe() makes up to
// three in a row, so up to 30 seconds.
constexpr int kCallTimeoutMs = 10000;

using Variant = GHandle<GVariant, g_variant_unref>;

// Calls one fprintd method and blocks for the answer; an empty result means failure, with the
// cause in `error`. A floating `parameters` value is consumed, so callers need not release it. A
// null `replyType` accepts a reply of any type.
Variant call(GDBusConnection* bus, const std::string& path, const char* interface, const char* method,
             GVariant* parameters, const GVariantType* replyType, GErrorHolder& error) {
  return Variant(g_dbus_connection_call_sync(bus, kBusName, path.c_str(), interface, method, parameters, replyType,
                                             G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error.out()));
}

// The default reader and the current user's enrolled fingers.
struct Reader {
  GObjectPtr<GDBusConnection> bus;
  std::string path;
  std::string name;
  std::vector<std::string> enrolled;
  std::optional<svc::BiometricsError> error;
};

// Returns at the first failure that rules out verification. `path` is filled before the fingers
// are listed, so callers can tell a reader without usable prints from no reader at all.
Reader probe() {
  Reader reader;
  GErrorHolder error;
  reader.bus = adoptGObject(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error.out()));
  if (!reader.bus) {
    reader.error = svc::biometricsError(svc::LAErrorBiometryNotAvailable);
    return reader;
  }
  // No fprintd, or fprintd without a reader: the device has no biometry.
  Variant device = call(reader.bus.get(), kManagerPath, kManagerInterface, "GetDefaultDevice", nullptr,
                        G_VARIANT_TYPE("(o)"), error);
  if (!device) {
    reader.error = svc::biometricsError(svc::LAErrorBiometryNotAvailable);
    return reader;
  }
  const gchar* path = nullptr;
  g_variant_get(device.get(), "(&o)", &path);
  reader.path = path;
  Variant name = call(reader.bus.get(), reader.path, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", kDeviceInterface, "name"), G_VARIANT_TYPE("(v)"), error);
  if (name) {
    GVariant* inner = nullptr;
    g_variant_get(name.get(), "(v)", &inner);
    // "(v)" hands out a new reference to the inner value; `held` gives it back.
    Variant held(inner);
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) reader.name = g_variant_get_string(inner, nullptr);
  }
  Variant fingers = call(reader.bus.get(), reader.path, kDeviceInterface, "ListEnrolledFingers",
                         g_variant_new("(s)", g_get_user_name()), G_VARIANT_TYPE("(as)"), error);
  if (fingers) {
    GVariantIter* iter = nullptr;
    g_variant_get(fingers.get(), "(as)", &iter);
    const gchar* finger = nullptr;
    while (g_variant_iter_loop(iter, "&s", &finger)) reader.enrolled.emplace_back(finger);
    g_variant_iter_free(iter);
  } else {
    // A user without prints may be reported as a remote error instead of an empty list. That error
    // falls through to the check below and becomes BiometryNotEnrolled; any other failure, or one
    // with no remote name, means not available.
    GCharPtr remote(error ? g_dbus_error_get_remote_error(error.get()) : nullptr);
    if (!remote || std::string(remote.get()) != kNoEnrolledPrints) {
      reader.error = svc::biometricsError(svc::LAErrorBiometryNotAvailable);
      return reader;
    }
  }
  if (reader.enrolled.empty()) reader.error = svc::biometricsError(svc::LAErrorBiometryNotEnrolled);
  return reader;
}

// One verification, from claiming the reader to the reply. Lives on the main thread.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Reader reader, svc::Biometrics::Reply reply) : reader_(std::move(reader)), reply_(std::move(reply)) {}

  // The order matters: the reader must be claimed before it can scan, and the subscription comes
  // before VerifyStart so that no status is missed. `fallback` is the index of the fallback
  // button, empty when there is none. Without a presenter the scan runs with no prompt.
  void start(const BiometricPromptPresenter& presenter, BiometricPrompt prompt, std::optional<std::size_t> fallback) {
    // The session keeps itself until it has replied; the prompt and the
    // signal subscription only hold weak references.
    self_ = shared_from_this();
    GErrorHolder error;
    if (!call(reader_.bus.get(), reader_.path, kDeviceInterface, "Claim", g_variant_new("(s)", g_get_user_name()),
              nullptr, error)) {
      finish(svc::biometricsError(svc::LAErrorBiometryNotAvailable));
      return;
    }
    claimed_ = true;
    // The subscription owns a heap copy of the weak pointer, deleted by the last callback when the
    // subscription ends. A late signal then finds an expired pointer, not a dead session.
    subscription_ = g_dbus_connection_signal_subscribe(
        reader_.bus.get(), kBusName, kDeviceInterface, "VerifyStatus", reader_.path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &Session::onVerifyStatus, new std::weak_ptr<Session>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<Session>*>(data); });
    std::weak_ptr<Session> weak = weak_from_this();
    if (presenter) {
      // With `fallback` 0, button 0 gives UserFallback and button 1 UserCancel. With no fallback,
      // "Cancel" itself is button 0 and still gives UserCancel, because `fallback` is empty.
      dismiss_ = presenter(prompt, [weak, fallback](std::size_t button) {
        auto self = weak.lock();
        if (!self) return;
        self->dismiss_ = nullptr;  // the prompt closed itself
        self->finish(svc::biometricsError(fallback && button == *fallback ? svc::LAErrorUserFallback
                                                                          : svc::LAErrorUserCancel));
      });
    }
    // A presenter may report a press before it returns; the session is then over and must not
    // scan.
    if (!finished_ && !verifyStart()) finish(svc::biometricsError(svc::LAErrorAuthenticationFailed));
  }

 private:
  bool verifyStart() {
    GErrorHolder error;
    return static_cast<bool>(
        call(reader_.bus.get(), reader_.path, kDeviceInterface, "VerifyStart", g_variant_new("(s)", "any"), nullptr, error));
  }
  void verifyStop() {
    GErrorHolder error;
    call(reader_.bus.get(), reader_.path, kDeviceInterface, "VerifyStop", nullptr, nullptr, error);
  }

  static void onVerifyStatus(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data) {
    auto self = static_cast<std::weak_ptr<Session>*>(data)->lock();
    if (!self || self->finished_ || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sb)"))) return;
    const gchar* result = nullptr;
    gboolean done = FALSE;
    g_variant_get(parameters, "(&sb)", &result, &done);
    self->onStatus(result, done);
  }

  // A match or a fatal result ends the session, and a no-match costs an attempt. Other results,
  // such as a swipe that was too short, cost none; they need a restart only when `done` says that
  // the reader has stopped scanning.
  void onStatus(const std::string& result, bool done) {
    if (result == "verify-match") {
      finish(std::nullopt);
    } else if (result == "verify-no-match") {
      // With a maximum of 3, the first two failed matches restart the scan and the third ends the
      // session.
      if (++attempts_ >= LinuxBiometrics::kMaximumAttempts) {
        finish(svc::biometricsError(svc::LAErrorAuthenticationFailed));
        return;
      }
      restart();
    } else if (result == "verify-disconnected") {
      finish(svc::biometricsError(svc::LAErrorBiometryNotAvailable));
    } else if (result == "verify-unknown-error") {
      finish(svc::biometricsError(svc::LAErrorAuthenticationFailed));
    } else if (done) {
      restart();  // a bad scan that ended the reader's turn: let the user try again
    }
  }

  // Stops the old scan before asking for a new one; the claim and the subscription stay.
  void restart() {
    verifyStop();
    if (!verifyStart()) finish(svc::biometricsError(svc::LAErrorAuthenticationFailed));
  }

  // The single way out of a session; an empty `error` means success. `finished_` is set first, so
  // a press or signal during the cleanup cannot cause a second reply.
  void finish(std::optional<svc::BiometricsError> error) {
    if (finished_) return;
    finished_ = true;
    if (subscription_) g_dbus_connection_signal_unsubscribe(reader_.bus.get(), subscription_);
    subscription_ = 0;
    if (claimed_) {
      verifyStop();
      GErrorHolder ignored;
      call(reader_.bus.get(), reader_.path, kDeviceInterface, "Release", nullptr, nullptr, ignored);
    }
    if (auto dismiss = std::move(dismiss_)) dismiss();
    // Breaks the session's reference to itself but keeps it alive until the reply has returned.
    // Left in `self_`, it would never be destroyed.
    auto keep = std::move(self_);
    if (auto reply = std::move(reply_)) reply(error);
  }

  Reader reader_;
  svc::Biometrics::Reply reply_;
  std::function<void()> dismiss_;
  guint subscription_ = 0;
  bool claimed_ = false;
  bool finished_ = false;
  int attempts_ = 0;
  std::shared_ptr<Session> self_;
};

}  // namespace

LinuxBiometrics::LinuxBiometrics(BiometricPromptPresenter presenter) : presenter_(std::move(presenter)) {}

std::optional<svc::BiometricsError> LinuxBiometrics::canEvaluatePolicy(svc::LAPolicy policy) {
  // The desktop has no device passcode the shell can check: owner
  // authentication is the fingerprint reader too.
  return probe().error;
}

// Only the reader's presence counts: with no finger enrolled this is still TouchID, while
// canEvaluatePolicy() reports an error.
svc::BiometryType LinuxBiometrics::biometryType() {
  Reader reader = probe();
  return reader.path.empty() ? svc::BiometryType::None : svc::BiometryType::TouchID;
}

std::optional<Bytes> LinuxBiometrics::evaluatedPolicyDomainState() {
  Reader reader = probe();
  if (reader.path.empty()) return std::nullopt;
  return svc::biometricsDomainState(reader.path + "\n" + reader.name, reader.enrolled);
}

// The reply runs on the main thread, at once with the probe's error or later when the session
// finishes.
void LinuxBiometrics::evaluatePolicy(svc::LAPolicy policy, const std::string& localizedReason,
                                     const std::optional<std::string>& fallbackTitle, Reply reply) {
  BiometricPrompt prompt{localizedReason, {}};
  std::optional<std::size_t> fallback;
  if (policy == svc::LAPolicy::DeviceOwnerAuthenticationWithBiometrics) {
    const std::string title = fallbackTitle.value_or(kDefaultFallbackTitle);
    // An empty title means the app wants no fallback button.
    if (!title.empty()) {
      // The fallback button goes in first, hence index 0: the default title gives {"Enter
      // Password", "Cancel"}, an empty one just {"Cancel"}.
      fallback = 0;
      prompt.buttons.push_back(title);
    }
  }
  prompt.buttons.push_back("Cancel");
  // D-Bus signal handlers and the prompt belong to the main thread.
  vlm::dispatchToMain([presenter = presenter_, prompt = std::move(prompt), fallback, reply = std::move(reply)]() mutable {
    Reader reader = probe();
    if (reader.error) {
      reply(reader.error);
      return;
    }
    auto session = std::make_shared<Session>(std::move(reader), std::move(reply));
    session->start(presenter, std::move(prompt), fallback);
  });
}

// The window's handlers hold State weakly and the returned function owns it, so the caller must
// keep that function for as long as the prompt should respond. `closed` lets only the first of a
// press and a dismissal take effect.
BiometricPromptPresenter gtkBiometricPromptPresenter() {
  return [](const BiometricPrompt& prompt, std::function<void(std::size_t)> pressed) -> std::function<void()> {
    struct State {
      GtkWidget* window = nullptr;
      std::function<void(std::size_t)> pressed;
      std::size_t cancel = 0;
      bool closed = false;
      void press(std::size_t index) {
        if (closed) return;
        closed = true;
        // Taken out before the window goes. The callback may drop the dismiss function, and the
        // handler's locked pointer then keeps this State alive.
        auto callback = std::move(pressed);
        gtk_window_destroy(GTK_WINDOW(window));
        if (callback) callback(index);
      }
    };
    auto state = std::make_shared<State>();
    state->pressed = std::move(pressed);
    // Closing the window reports the last button, "Cancel": index 1 of two.
    state->cancel = prompt.buttons.empty() ? 0 : prompt.buttons.size() - 1;
    state->window = gtk_window_new();
    GtkWindow* window = GTK_WINDOW(state->window);
    gtk_window_set_title(window, "Authentication");
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_resizable(window, FALSE);
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
      // The list hands out a new reference, which `parent` releases on each turn. It also contains
      // the new window, which cannot be its own parent.
      auto parent = adoptGObject(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
      if (parent.get() != window && gtk_widget_get_visible(GTK_WIDGET(parent.get()))) {
        gtk_window_set_transient_for(window, parent.get());
        break;
      }
    }
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    for (auto margin : {&gtk_widget_set_margin_top, &gtk_widget_set_margin_bottom, &gtk_widget_set_margin_start,
                        &gtk_widget_set_margin_end}) {
      margin(box, 18);
    }
    GtkWidget* reason = gtk_label_new(prompt.reason.c_str());
    gtk_label_set_wrap(GTK_LABEL(reason), TRUE);
    gtk_box_append(GTK_BOX(box), reason);
    gtk_box_append(GTK_BOX(box), gtk_label_new("Touch the fingerprint reader."));
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_halign(buttons, GTK_ALIGN_END);
    for (std::size_t i = 0; i < prompt.buttons.size(); ++i) {
      GtkWidget* button = gtk_button_new_with_label(prompt.buttons[i].c_str());
      struct Press {
        std::weak_ptr<State> state;
        std::size_t index;
      };
      g_signal_connect_data(
          button, "clicked",
          G_CALLBACK(+[](GtkButton*, gpointer data) {
            auto* press = static_cast<Press*>(data);
            if (auto s = press->state.lock()) s->press(press->index);
          }),
          new Press{state, i}, [](gpointer data, GClosure*) { delete static_cast<Press*>(data); }, GConnectFlags(0));
      gtk_box_append(GTK_BOX(buttons), button);
    }
    gtk_box_append(GTK_BOX(box), buttons);
    gtk_window_set_child(window, box);
    // Closing the window is cancelling.
    g_signal_connect_data(
        window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
          auto s = static_cast<std::weak_ptr<State>*>(data)->lock();
          if (s && !s->closed) {
            s->press(s->cancel);
            return TRUE;  // press() destroyed it already
          }
          return FALSE;
        }),
        new std::weak_ptr<State>(state), [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<State>*>(data); },
        GConnectFlags(0));
    gtk_window_present(window);
    return [state] {
      if (state->closed) return;
      state->closed = true;
      state->pressed = nullptr;
      gtk_window_destroy(GTK_WINDOW(state->window));
    };
  };
}

}  // namespace vlm::linux_backend
