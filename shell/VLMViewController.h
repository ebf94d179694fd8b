#pragma once
// The root view controller: reads the configuration, owns the engine, the
// command queue, the command delegate and every plugin, loads the start page
// and turns lifecycle changes into document events.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/Json.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/URL.h"
#include "platform/runtime/XMLParser.h"
#include "platform/ui/Application.h"
#include "platform/ui/View.h"
#include "shell/VLMScreenOrientationDelegate.h"

class VLMCommandDelegate;
class VLMCommandDelegateImpl;
class VLMCommandQueue;
class VLMPlugin;
class VLMWebViewEngineProtocol;

// Class name -> live plugin, in registration order.
class VLMPluginObjects {
 public:
  std::shared_ptr<VLMPlugin> find(const std::string& className) const;
  void set(const std::string& className, std::shared_ptr<VLMPlugin> plugin);
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const std::vector<std::pair<std::string, std::shared_ptr<VLMPlugin>>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::shared_ptr<VLMPlugin>>> entries_;
};

class VLMViewController : public vlm::ui::ViewController, public VLMScreenOrientationDelegate {
 public:
  // Creates a controller of class T and runs its shared initialization.
  template <class T = VLMViewController, class... Args>
  static std::shared_ptr<T> create(vlm::ui::Platform& platform, Args&&... args) {
    auto controller = std::make_shared<T>(platform, std::forward<Args>(args)...);
    controller->init();
    return controller;
  }

  explicit VLMViewController(vlm::ui::Platform& platform);
  ~VLMViewController() override;

  // The shared initialization; runs once however often it is called.
  void init();

  // Fields.
  std::shared_ptr<VLMWebViewEngineProtocol> webViewEngine() const { return webViewEngine_; }
  std::shared_ptr<VLMCommandDelegate> commandDelegate() const;
  // The delegate itself, for the engine's reply channel.
  std::shared_ptr<VLMCommandDelegateImpl> commandDelegateImpl() const { return commandDelegate_; }
  std::shared_ptr<VLMCommandQueue> commandQueue() const { return commandQueue_; }
  bool initialized() const { return initialized_; }
  const std::vector<int>& supportedOrientations() const { return supportedOrientations_; }
  VLMPluginObjects& pluginObjects() { return pluginObjects_; }
  const Json& pluginsMap() const { return pluginsMap_; }
  const std::vector<std::string>& startupPluginNames() const { return startupPluginNames_; }
  Json& settings() { return settings_; }
  const Json& settings() const { return settings_; }
  const std::string& wwwFolderName() const { return wwwFolderName_; }
  void setWwwFolderName(std::string name) { wwwFolderName_ = std::move(name); }
  const std::string& startPage() const { return startPage_; }
  void setStartPage(std::string page) { startPage_ = std::move(page); }
  std::shared_ptr<vlm::ui::View> launchView() const { return launchView_; }
  const std::optional<std::string>& appScheme() const { return appScheme_; }
  void setAppScheme(std::optional<std::string> scheme) { appScheme_ = std::move(scheme); }
  const std::optional<std::string>& configFile() const { return configFile_; }
  void setConfigFile(std::optional<std::string> path) { configFile_ = std::move(path); }
  std::shared_ptr<vlm::ui::WebView> webView() const;
  vlm::ui::Platform& platform() const { return platform_; }

  // View life.
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;
  void viewDidLayoutSubviews() override;
  void viewWillTransitionToSize(double width, double height) override;
  void didReceiveMemoryWarning() override;

  // Configuration.
  void loadSettings();
  void parseSettingsWithParser(vlm::XMLParserDelegate& delegate);
  std::optional<std::string> configFilePath() const;
  std::optional<vlm::URL> appUrl() const;
  std::optional<vlm::URL> errorURL() const;

  // Views.
  std::shared_ptr<vlm::ui::WebView> newVelumViewWithFrame(vlm::ui::Rect bounds);
  void createLaunchView();
  void createGapView();
  void showLaunchScreen(bool visible);
  // A splash screen plugin that builds its cover over the launch view takes
  // the launch view's timing over: the first page's load then leaves the
  // launch view to it, so the two never show different things at once.
  void holdLaunchView(bool held) { launchViewHeld_ = held; }
  bool launchViewHeld() const { return launchViewHeld_; }

  // Plugins.
  void registerPlugin(const std::shared_ptr<VLMPlugin>& plugin, const std::string& className);
  void registerPluginWithPluginName(const std::shared_ptr<VLMPlugin>& plugin, const std::string& pluginName);
  std::shared_ptr<VLMPlugin> getCommandInstance(const std::string& pluginName);

  // Pages and orientation.
  static bool isUrlEmpty(const std::optional<vlm::URL>& url);
  bool checkAndReinitViewUrl();
  bool supportsOrientation(int orientation) const;
  static std::vector<int> parseInterfaceOrientations(const Json& orientations);
  unsigned supportedInterfaceOrientations() const override;
  // Answers enabledAutorotation: the splash screen turns rotation off while
  // its cover is up. shouldAutorotateDefaultValue is the controller's own answer.
  bool shouldAutorotate() const override { return enabledAutorotation_.value_or(true); }
  bool shouldAutorotateDefaultValue() const { return true; }
  bool enabledAutorotation() const { return enabledAutorotation_.value_or(true); }
  void setEnabledAutorotation(bool enabled) { enabledAutorotation_ = enabled; }

  // Lifecycle observers.
  void onAppWillResignActive();
  void onAppDidEnterBackground();
  void onAppWillEnterForeground();
  void onAppDidBecomeActive();
  void onAppWillTerminate();
  void onWebViewPageDidLoad();

 private:
  void sharedInitialization();
  void loadStartPage();
  void applyBackgroundColor();
  void teardown();

  vlm::ui::Platform& platform_;
  std::shared_ptr<VLMWebViewEngineProtocol> webViewEngine_;
  std::shared_ptr<VLMCommandDelegateImpl> commandDelegate_;
  std::shared_ptr<VLMCommandQueue> commandQueue_;
  bool initialized_ = false;
  std::vector<int> supportedOrientations_;
  VLMPluginObjects pluginObjects_;
  Json pluginsMap_ = Json::object();
  std::vector<std::string> startupPluginNames_;
  Json settings_ = Json::object();
  std::string wwwFolderName_;
  std::string startPage_;
  std::optional<vlm::URL> openURL_;  // declared for plugins; the shell leaves it alone
  std::shared_ptr<vlm::ui::View> launchView_;
  std::optional<std::string> appScheme_;
  std::optional<std::string> configFile_;

  std::vector<vlm::ObserverToken> observers_;
  vlm::OneShotTimer launchViewTimer_;
  bool launchViewHeld_ = false;
  std::optional<bool> enabledAutorotation_;
};
