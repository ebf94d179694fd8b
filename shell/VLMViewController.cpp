/*
 * Hosts the app's web page and the plugins it calls. init comes first: it creates the command
 * queue and delegate and subscribes to app notifications. viewDidLoad then reads the
 * configuration, builds the launch view and web view, creates the start-up plugins and loads the
 * start page; the page-loaded notification later reveals the web view and fades the launch view.
 * Other plugins are created when getCommandInstance first needs them: pluginsMap_ leads from a
 * lower-cased plugin name to a class name, and pluginObjects_ from there to the single instance.
 * teardown releases it all and also runs from the destructor.
 */
#include "shell/VLMViewController.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/runtime/Text.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/URL.h"
#include "platform/runtime/Sandbox.h"
#include "platform/runtime/Version.h"
#include "shell/VLMCommandDelegateImpl.h"
#include "shell/VLMCommandQueue.h"
#include "shell/VLMNotifications.h"
#include "shell/VLMPlugin.h"
#include "shell/VLMPluginRegistry.h"
#include "shell/VLMTimer.h"
#include "shell/VLMConfigParser.h"
#include "shell/VLMWebViewEngineProtocol.h"
#include "shell/VelumPreferences.h"

namespace {

constexpr double kStartPageTimeout = 20;  // seconds
// Serves both as the default fade and as its lower bound.
constexpr double kMinimumFadeMilliseconds = 250;


bool contains(const std::string& text, const char* needle) { return text.find(needle) != std::string::npos; }

// "#rrggbb" read as an opaque colour.
std::optional<vlm::ui::Color> parseColor(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return vlm::ui::Color::fromHexString(value.get_ref<const std::string&>());
}

}  // namespace

// ---- plugin objects ----

std::shared_ptr<VLMPlugin> VLMPluginObjects::find(const std::string& className) const {
  // A linear search over a list that keeps registration order, which is also the order in which
  // teardown disposes of the plugins.
  for (const auto& [name, plugin] : entries_) {
    if (name == className) return plugin;
  }
  return nullptr;
}

void VLMPluginObjects::set(const std::string& className, std::shared_ptr<VLMPlugin> plugin) {
  for (auto& [name, existing] : entries_) {
    if (name == className) {
      // Replacing in place keeps one entry per class name and leaves its position unchanged.
      existing = std::move(plugin);
      return;
    }
  }
  entries_.emplace_back(className, std::move(plugin));
}

// ---- initialization ----

VLMViewController::VLMViewController(vlm::ui::Platform& platform)
    : vlm::ui::ViewController(platform), platform_(platform) {}

// The last owner is gone by now, so teardown must not call shared_from_this, which would throw
// here.
VLMViewController::~VLMViewController() { teardown(); }

void VLMViewController::init() {
  // A second run would subscribe every handler twice and replace the command queue and delegate.
  if (!initialized_) sharedInitialization();
}

void VLMViewController::sharedInitialization() {
  // Needs a shared_ptr that already owns the controller, so this work cannot move into the
  // constructor.
  auto self = std::static_pointer_cast<VLMViewController>(shared_from_this());
  commandQueue_ = std::make_shared<VLMCommandQueue>(self);
  commandDelegate_ = std::make_shared<VLMCommandDelegateImpl>(self);

  auto& center = vlm::NotificationCenter::defaultCenter();
  // The callbacks hold the controller weakly; a strong reference stored in the notification center
  // would keep it alive for as long as it is subscribed.
  std::weak_ptr<VLMViewController> weak = self;
  auto observe = [&](const char* name, void (VLMViewController::*handler)()) {
    observers_.push_back(center.addObserver(name, nullptr, [weak, handler](const vlm::Notification&) {
      if (auto controller = weak.lock()) ((*controller).*handler)();
    }));
  };
  observe(vlm::ui::UIApplicationWillTerminateNotification, &VLMViewController::onAppWillTerminate);
  observe(vlm::ui::UIApplicationWillResignActiveNotification, &VLMViewController::onAppWillResignActive);
  observe(vlm::ui::UIApplicationDidBecomeActiveNotification, &VLMViewController::onAppDidBecomeActive);
  observe(vlm::ui::UIApplicationWillEnterForegroundNotification, &VLMViewController::onAppWillEnterForeground);
  observe(vlm::ui::UIApplicationDidEnterBackgroundNotification, &VLMViewController::onAppDidEnterBackground);
  observe(VLMPageDidLoadNotification, &VLMViewController::onWebViewPageDidLoad);

  const auto& bundle = vlm::Bundle::mainBundle();
  supportedOrientations_ = parseInterfaceOrientations(bundle.objectForInfoDictionaryKey("UISupportedInterfaceOrientations"));

  vlm::log(vlm::format("Marlow Velum native platform version %s is starting.", vlm::kVelumVersion));
  const Json exitsOnSuspend = bundle.objectForInfoDictionaryKey("UIApplicationExitsOnSuspend");
  // The plist value may be a number or a boolean: 1 and true both mean that the app does not
  // multitask, while a missing value means it does. The result is used for the log line alone.
  const bool appMultitasks = !(exitsOnSuspend.is_number() && exitsOnSuspend.get<double>() != 0) &&
                             !(exitsOnSuspend.is_boolean() && exitsOnSuspend.get<bool>());
  vlm::log(std::string("Multi-tasking -> Device: ") + (platform_.isMultitaskingSupported() ? "YES" : "NO") +
           ", App: " + (appMultitasks ? "YES" : "NO"));
  initialized_ = true;
}

std::shared_ptr<VLMCommandDelegate> VLMViewController::commandDelegate() const { return commandDelegate_; }

std::shared_ptr<vlm::ui::WebView> VLMViewController::webView() const {
  // Null until newVelumViewWithFrame has chosen an engine, and again after teardown.
  return webViewEngine_ ? webViewEngine_->engineWebView() : nullptr;
}

// ---- start-up ----

void VLMViewController::viewDidLoad() {
  vlm::ui::ViewController::viewDidLoad();
  loadSettings();

  const Json backup = velumSettingForKey(settings_, "BackupWebStorage");
  // The default goes in before the web view and plugins are created, so they find a string under
  // this key.
  if (!backup.is_string()) setVelumSetting(settings_, "cloud", "BackupWebStorage");

  if (!launchView_) createLaunchView();
  // Needs the settings loaded above, since they name the engine class and the start page.
  if (!webView()) createGapView();

  if (!startupPluginNames_.empty()) {
    VLMTimer::start("TotalPluginStartup");
    for (const auto& name : startupPluginNames_) {
      VLMTimer::start(name);
      // A plugin that cannot be created is logged there and skipped; the remaining ones still
      // start.
      getCommandInstance(name);
      VLMTimer::stop(name);
    }
    VLMTimer::stop("TotalPluginStartup");
  }

  // Comes after the start-up plugins so that they exist before the page begins to load.
  loadStartPage();
  applyBackgroundColor();
}

void VLMViewController::loadStartPage() {
  if (auto url = appUrl()) {
    // Without an engine nothing is loaded, and that is not reported as a missing start page.
    if (webViewEngine_) webViewEngine_->loadRequest({*url, std::nullopt, kStartPageTimeout});
    return;
  }
  const std::string message = "ERROR: Start Page at '" + wwwFolderName_ + "/" + startPage_ + "' was not found.";
  vlm::log(message);
  if (!webViewEngine_) return;
  if (auto errorPage = errorURL()) {
    // The message contains spaces and quotes, so it is percent-encoded before it becomes the
    // query. Resolving a reference that starts with "?" replaces any query the error page had.
    if (auto url = errorPage->resolve("?error=" + vlm::percentEncodePath(message))) {
      vlm::log(url->absoluteString());
      webViewEngine_->loadRequest({*url, std::nullopt, kStartPageTimeout});
      return;
    }
  }
  // Last resort when no error page is configured or its address cannot be built: the message
  // itself becomes the page.
  webViewEngine_->loadHTMLString("<html><body> " + message + " </body></html>", std::nullopt);
}

void VLMViewController::applyBackgroundColor() {
  // The bundle's asset colour "BackgroundColor" lives in its Info.plist here.
  auto color = parseColor(vlm::Bundle::mainBundle().objectForInfoDictionaryKey("BackgroundColor"))
                   .value_or(vlm::ui::Color::white());
  // A missing or unreadable colour has become white by now, so both views get the same colour in
  // every case.
  if (launchView_) launchView_->setBackgroundColor(color);
  if (auto web = webView()) web->setBackgroundColor(color);
}

void VLMViewController::loadSettings() {
  VLMConfigParser parser;
  parseSettingsWithParser(parser);
  pluginsMap_ = parser.pluginsDict();
  startupPluginNames_ = parser.startupPluginNames();
  settings_ = parser.settings();
  // A folder or start page set before loading wins. For the start page the configuration comes
  // next and "index.html" last, so neither is empty afterwards.
  if (wwwFolderName_.empty()) wwwFolderName_ = "www";
  if (startPage_.empty()) startPage_ = parser.startPage().value_or("");
  if (startPage_.empty()) startPage_ = "index.html";
  // Forgets instances registered earlier, and the map above was replaced as well, so a plugin
  // added by hand has to be registered after this point.
  pluginObjects_.clear();
}

void VLMViewController::parseSettingsWithParser(vlm::XMLParserDelegate& delegate) {
  auto path = configFilePath();
  if (!path || !vlm::XMLParser::parseFile(*path, delegate)) {
    // A document that cannot even be read leaves the configuration empty;
    // one that breaks off midway keeps what was read before the error.
    if (!path || !g_file_test(path->c_str(), G_FILE_TEST_IS_REGULAR)) vlm::log("Failed to initialize XML parser.");
  }
}

std::optional<std::string> VLMViewController::configFilePath() const {
  const std::string name = configFile_.value_or("config.xml");
  // An absolute name is used as it is; a relative one is looked up in the main bundle's folder.
  std::string path = g_path_is_absolute(name.c_str()) ? name : vlm::Bundle::mainBundle().bundlePath() + "/" + name;
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return std::nullopt;
  return path;
}

std::optional<vlm::URL> VLMViewController::appUrl() const {
  // The cases run from most to least specific: a start page that is a full URL ignores the folder,
  // a folder that is a URL gets the page appended, a folder inside a bundle or framework is
  // searched through that bundle, and anything else is a resource path resolved by the command
  // delegate.
  if (contains(startPage_, "://")) return vlm::URL::parse(startPage_);
  if (contains(wwwFolderName_, "://")) return vlm::URL::parse(wwwFolderName_ + "/" + startPage_);
  if (contains(wwwFolderName_, ".bundle") || contains(wwwFolderName_, ".framework")) {
    const auto& main = vlm::Bundle::mainBundle();
    std::string bundlePath = g_path_is_absolute(wwwFolderName_.c_str()) ? wwwFolderName_
                                                                         : main.bundlePath() + "/" + wwwFolderName_;
    auto path = vlm::Bundle(bundlePath).pathForResource(startPage_);
    if (!path) return std::nullopt;
    return vlm::URL::fileURLWithPath(*path);
  }

  // The start page's own path; a query or fragment is re-attached afterwards.
  const auto cut = startPage_.find_first_of("?#");
  // For "index.html?x=1#top" cut is 10, so the path is "index.html" and "?x=1#top" is kept for
  // later. Without a suffix cut is npos and substr returns the whole name.
  std::string pagePath = startPage_.substr(0, cut);
  // File names on disk are not encoded: "my%20page.html" is looked up as "my page.html". Text that
  // cannot be decoded is used unchanged.
  if (auto decoded = vlm::percentDecode(pagePath)) pagePath = std::move(*decoded);
  auto path = commandDelegate_ ? commandDelegate_->pathForResource(pagePath) : std::nullopt;
  if (!path) return std::nullopt;
  auto fileURL = vlm::URL::fileURLWithPath(*path);
  if (cut == std::string::npos) return fileURL;
  auto withSuffix = fileURL.resolve(startPage_.substr(cut));
  // If the suffix cannot be resolved, the page is still loaded without it.
  return withSuffix ? withSuffix : std::optional(fileURL);
}

std::optional<vlm::URL> VLMViewController::errorURL() const {
  const Json value = velumSettingForKey(settings_, "ErrorUrl");
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (contains(text, "://")) return vlm::URL::parse(text);
  // A query or fragment would not match a file name, so it is cut off. It is not put back, because
  // loadStartPage adds its own "?error=" query.
  auto path = commandDelegate_ ? commandDelegate_->pathForResource(text.substr(0, text.find_first_of("?#")))
                               : std::nullopt;
  if (!path) return std::nullopt;
  return vlm::URL::fileURLWithPath(*path);
}

// ---- views ----

std::shared_ptr<vlm::ui::WebView> VLMViewController::newVelumViewWithFrame(vlm::ui::Rect bounds) {
  auto& registry = VLMPluginRegistry::shared();
  const Json defaultSetting = velumSettingForKey(settings_, "VelumDefaultWebViewEngine");
  // The engine class is the configured one, else the configured default, else "VLMWebViewEngine".
  const std::string defaultClass = defaultSetting.is_string() ? defaultSetting.get<std::string>() : "VLMWebViewEngine";
  const Json wantedSetting = velumSettingForKey(settings_, "VelumWebViewEngine");
  const std::string wantedClass = wantedSetting.is_string() ? wantedSetting.get<std::string>() : defaultClass;

  auto makeEngine = [&](const std::string& className) -> std::pair<std::shared_ptr<VLMPlugin>, std::shared_ptr<VLMWebViewEngineProtocol>> {
    auto plugin = registry.create(className);
    // Null when the class is unknown or is not a web view engine; the frame is set just for a real
    // engine.
    auto engine = std::dynamic_pointer_cast<VLMWebViewEngineProtocol>(plugin);
    if (engine) engine->initWithFrame(bounds);
    return {plugin, engine};
  };

  auto [plugin, engine] = makeEngine(wantedClass);
  if (registry.hasClass(wantedClass)) {
    const auto start = appUrl();
    // The wanted engine is kept if it can load the start page. With no start page there is nothing
    // to test, so being an engine is enough; otherwise the default class takes its place.
    const bool usable = engine && (!start || engine->canLoadRequest({*start, std::nullopt, kStartPageTimeout}));
    if (!usable) std::tie(plugin, engine) = makeEngine(defaultClass);
  } else {
    std::tie(plugin, engine) = makeEngine(defaultClass);
  }
  webViewEngine_ = engine;
  // Stored under the wanted name even if the default engine stepped in, so a lookup of the
  // configured class finds the engine in use. webViewEngine_ is set first so that pluginInitialize
  // can already reach the web view through the controller.
  if (plugin && engine) registerPlugin(plugin, wantedClass);
  return webView();
}

void VLMViewController::createLaunchView() {
  auto container = view();
  launchView_ = viewFactory().makeView(container->bounds());
  // Starts fully transparent and becomes visible when showLaunchScreen(true) fades it in.
  launchView_->setAlpha(0);
  launchView_->setAutoresizes(true);
  container->addSubview(launchView_);
}

void VLMViewController::createGapView() {
  auto container = view();
  auto web = newVelumViewWithFrame(container->bounds());
  if (!web) return;
  // Stays hidden until onWebViewPageDidLoad, so a half-loaded page is not seen.
  web->setHidden(true);
  web->setAutoresizes(true);
  container->addSubview(web);
  // The launch view was added earlier, so without this the web view would lie on top of it.
  container->sendSubviewToBack(web);
}

void VLMViewController::showLaunchScreen(bool visible) {
  if (!launchView_) return;
  // The setting is in milliseconds and the animation takes seconds: 100 is raised to 250 and runs
  // 0.25 s, 500 runs 0.5 s.
  const double fadeMs =
      std::max(velumFloatSettingForKey(settings_, "FadeSplashScreenDuration", kMinimumFadeMilliseconds),
               kMinimumFadeMilliseconds);
  launchView_->animateAlpha(visible ? 1 : 0, fadeMs / 1000.0);
}

// ---- plugins ----

void VLMViewController::registerPlugin(const std::shared_ptr<VLMPlugin>& plugin, const std::string& className) {
  auto self = std::static_pointer_cast<VLMViewController>(shared_from_this());
  // pluginInitialize has to come last, since it may use the controller and delegate. Storing the
  // plugin before it also means that a lookup of the same class during initialization finds this
  // instance instead of creating another.
  plugin->setViewController(self);
  plugin->setCommandDelegate(commandDelegate_);
  pluginObjects_.set(className, plugin);
  plugin->pluginInitialize();
}

void VLMViewController::registerPluginWithPluginName(const std::shared_ptr<VLMPlugin>& plugin,
                                                     const std::string& pluginName) {
  const std::string className = plugin->className();
  // Lookups lower-case the name they are given, so every key in this map has to be lower case.
  pluginsMap_[vlm::asciiLowercase(pluginName)] = className;
  registerPlugin(plugin, className);
}

std::shared_ptr<VLMPlugin> VLMViewController::getCommandInstance(const std::string& pluginName) {
  auto entry = pluginsMap_.find(vlm::asciiLowercase(pluginName));
  if (entry == pluginsMap_.end() || !entry->is_string()) return nullptr;
  const std::string className = entry->get<std::string>();
  // There is one instance per class, so two plugin names mapped to the same class share it.
  if (auto existing = pluginObjects_.find(className)) return existing;

  auto& registry = VLMPluginRegistry::shared();
  auto plugin = registry.create(className);
  if (!plugin) {
    const Json executable = vlm::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleExecutable");
    // Second attempt with the executable's name in front: class "Camera" in executable "Demo" is
    // tried as "Demo.Camera".
    if (executable.is_string()) plugin = registry.create(executable.get<std::string>() + "." + className);
  }
  if (!plugin) {
    vlm::log("VLMPlugin class " + className + " (pluginName: " + pluginName + ") does not exist.");
    return nullptr;
  }
  // Has to precede registerPlugin, whose pluginInitialize call may already ask the plugin for its
  // engine or web view.
  plugin->initWithWebViewEngine(webViewEngine_);
  registerPlugin(plugin, className);
  return plugin;
}

// ---- pages and orientation ----

bool VLMViewController::isUrlEmpty(const std::optional<vlm::URL>& url) {
  // "about:blank" counts as empty because it is a web view without the app's page.
  return !url || url->absoluteString().empty() || url->absoluteString() == "about:blank";
}

bool VLMViewController::checkAndReinitViewUrl() {
  auto web = webView();
  auto start = appUrl();
  // Acts when the web view shows nothing, and true means that a new load was started. A page that
  // is already there is left alone, so this can run on every app state change.
  if (isUrlEmpty(web ? web->URL() : std::nullopt) && start && webViewEngine_) {
    webViewEngine_->loadRequest({*start, std::nullopt, kStartPageTimeout});
    return true;
  }
  return false;
}

std::vector<int> VLMViewController::parseInterfaceOrientations(const Json& orientations) {
  std::vector<int> result;
  if (orientations.is_array()) {
    for (const auto& item : orientations) {
      if (!item.is_string()) continue;
      const auto& name = item.get_ref<const std::string&>();
      // The numbers are UIKit's UIInterfaceOrientation values, in which landscape left is 4 and
      // landscape right is 3. Unknown names are skipped.
      if (name == "UIInterfaceOrientationPortrait") result.push_back(1);
      else if (name == "UIInterfaceOrientationPortraitUpsideDown") result.push_back(2);
      else if (name == "UIInterfaceOrientationLandscapeLeft") result.push_back(4);
      else if (name == "UIInterfaceOrientationLandscapeRight") result.push_back(3);
    }
  }
  // Never leaves the list empty, so a missing or unusable plist entry means portrait.
  if (result.empty()) result.push_back(1);
  return result;
}

bool VLMViewController::supportsOrientation(int orientation) const {
  return std::find(supportedOrientations_.begin(), supportedOrientations_.end(), orientation) !=
         supportedOrientations_.end();
}

unsigned VLMViewController::supportedInterfaceOrientations() const {
  unsigned mask = 0;
  // One bit per orientation value: portrait (1) and landscape left (4) give 2 + 16 = 18.
  for (int orientation : supportedOrientations_) mask |= 1u << orientation;
  return mask;
}

// ---- lifecycle ----

void VLMViewController::onAppWillResignActive() {
  // This handler and the three after it work alike: a blank web view first gets the start page
  // again, then the page hears of the change as a document event. The command delegate exists by
  // then, as init creates it before subscribing them.
  checkAndReinitViewUrl();
  commandDelegate_->evalJs("velum.fireDocumentEvent('resign');", false);
}

void VLMViewController::onAppDidEnterBackground() {
  checkAndReinitViewUrl();
  commandDelegate_->evalJs("velum.fireDocumentEvent('pause', null, true);", false);
}

void VLMViewController::onAppWillEnterForeground() {
  checkAndReinitViewUrl();
  commandDelegate_->evalJs("velum.fireDocumentEvent('resume');");
}

void VLMViewController::onAppDidBecomeActive() {
  checkAndReinitViewUrl();
  commandDelegate_->evalJs("velum.fireDocumentEvent('active');");
}

void VLMViewController::onAppWillTerminate() {
  namespace fs = std::filesystem;
  const fs::path temporary = vlm::Sandbox::temporary();
  std::error_code walkError;
  std::vector<fs::path> entries;
  // Paths are collected first so that nothing is deleted under the running iterator. With the
  // error_code forms a failure ends the walk instead of throwing, and the entries found so far are
  // still removed. Links to folders are not followed.
  for (auto it = fs::recursive_directory_iterator(temporary, fs::directory_options::skip_permission_denied, walkError);
       !walkError && it != fs::recursive_directory_iterator(); it.increment(walkError)) {
    // A folder is listed before its contents, as in a, a/b, a/b/c, which is why going backwards
    // reaches the contents first.
    entries.push_back(it->path());
  }
  // Deepest first, so every folder is empty by the time it is removed.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    std::error_code error;
    fs::remove(*it, error);
    // The error belongs to a single entry, so one that cannot be removed does not stop the rest.
    if (error) vlm::log("Failed to delete: " + it->string() + " (error: " + error.message() + ")");
  }
}

void VLMViewController::onWebViewPageDidLoad() {
  // Runs before the checks below, so the page is revealed even when the launch view stays up.
  if (auto web = webView()) web->setHidden(false);
  if (launchViewHeld_) return;
  if (!velumBoolSettingForKey(settings_, "AutoHideSplashScreen", true)) return;
  const double delayMs = velumFloatSettingForKey(settings_, "SplashScreenDelay", 0);
  // Zero, also the default, hides the launch view at once, without going through the timer.
  if (delayMs == 0) {
    showLaunchScreen(false);
    return;
  }
  std::weak_ptr<VLMViewController> weak = std::static_pointer_cast<VLMViewController>(shared_from_this());
  // The delay is in milliseconds and its fraction is cut off, so 1500.9 waits 1500 ms. The weak
  // reference lets the controller go away while the timer is pending.
  launchViewTimer_ = vlm::OneShotTimer(std::chrono::milliseconds(static_cast<long long>(delayMs)), [weak] {
    if (auto self = weak.lock()) self->showLaunchScreen(false);
  });
}

void VLMViewController::didReceiveMemoryWarning() {
  bool delayed = false;
  for (const auto& [className, plugin] : pluginObjects_.entries()) {
    if (plugin && plugin->hasPendingOperation) {
      vlm::log("Plugin '" + className + "' has a pending operation, memory purge is delayed for didReceiveMemoryWarning.");
      // The loop goes on after a match so that every plugin with pending work is logged; one is
      // enough to hold back the base class's handling.
      delayed = true;
    }
  }
  if (!delayed) vlm::ui::ViewController::didReceiveMemoryWarning();
}

// ---- view notifications ----

namespace {
void postViewNotification(const char* name, Json info = nullptr) {
  vlm::NotificationCenter::defaultCenter().post(name, nullptr, std::move(info));
}
}  // namespace

void VLMViewController::viewWillAppear(bool animated) {
  // In this and the following overrides the base class runs first, so observers are told after its
  // own handling is done.
  vlm::ui::ViewController::viewWillAppear(animated);
  postViewNotification(VLMViewWillAppearNotification);
}
void VLMViewController::viewDidAppear(bool animated) {
  vlm::ui::ViewController::viewDidAppear(animated);
  postViewNotification(VLMViewDidAppearNotification);
}
void VLMViewController::viewWillDisappear(bool animated) {
  vlm::ui::ViewController::viewWillDisappear(animated);
  postViewNotification(VLMViewWillDisappearNotification);
}
void VLMViewController::viewDidDisappear(bool animated) {
  vlm::ui::ViewController::viewDidDisappear(animated);
  postViewNotification(VLMViewDidDisappearNotification);
}
void VLMViewController::viewWillLayoutSubviews() {
  vlm::ui::ViewController::viewWillLayoutSubviews();
  postViewNotification(VLMViewWillLayoutSubviewsNotification);
}
void VLMViewController::viewDidLayoutSubviews() {
  vlm::ui::ViewController::viewDidLayoutSubviews();
  postViewNotification(VLMViewDidLayoutSubviewsNotification);
}
void VLMViewController::viewWillTransitionToSize(double width, double height) {
  vlm::ui::ViewController::viewWillTransitionToSize(width, height);
  // The payload carries the size being changed to, for example a width of 800 and a height of 600.
  postViewNotification(VLMViewWillTransitionToSizeNotification, Json{{"width", width}, {"height", height}});
}

// ---- teardown ----

void VLMViewController::teardown() {
  // First, so that no app or page notification reaches a controller that is being taken apart. The
  // null checks below let this run on a controller that was never initialized.
  observers_.clear();
  launchViewTimer_.cancel();
  if (commandQueue_) commandQueue_->dispose();
  for (const auto& [className, plugin] : pluginObjects_.entries()) {
    // Plugins are disposed of while the engine still exists, so a dispose override can still reach
    // the web view.
    if (plugin) plugin->dispose();
  }
  if (webViewEngine_) webViewEngine_->loadHTMLString("about:blank", std::nullopt);
  pluginObjects_.clear();
  // webView() reads webViewEngine_, so the view has to leave its parent before the engine is
  // released.
  if (auto web = webView()) web->removeFromSuperview();
  webViewEngine_.reset();
}
