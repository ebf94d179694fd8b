#pragma once
// Views, windows and view controllers: the small window layer the shell is
// written against. The GTK backend places real widgets by frame; the recording
// double in tests/support keeps the same state for unit tests.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlm::ui {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct Color {
  double red = 1, green = 1, blue = 1, alpha = 1;
  bool operator==(const Color&) const = default;
  static Color white() { return {1, 1, 1, 1}; }
  // "#" and six hexadecimal digits, read as red, green and blue at full
  // opacity; nullopt for any other text.
  static std::optional<Color> fromHexString(std::string_view text);
};

class View : public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect frame = {}) : frame_(frame) {}
  virtual ~View() = default;

  Rect frame() const { return frame_; }
  Rect bounds() const { return {0, 0, frame_.width, frame_.height}; }
  virtual void setFrame(Rect frame);

  // Calls `observer` after each change of the frame (key-value observation of
  // "frame" and "bounds"); the number removes it again.
  int addFrameObserver(std::function<void()> observer);
  void removeFrameObserver(int id);

  bool hidden() const { return hidden_; }
  virtual void setHidden(bool hidden) { hidden_ = hidden; }

  double alpha() const { return alpha_; }
  virtual void setAlpha(double alpha) { alpha_ = alpha; }
  // Animates the opacity to `alpha` over `seconds`; alpha() answers the target
  // at once, as the platform's animation model does.
  virtual void animateAlpha(double alpha, double seconds) { alpha_ = alpha; }

  Color backgroundColor() const { return background_; }
  virtual void setBackgroundColor(Color color) { background_ = color; }

  // Follows its superview's size (flexible width and height).
  bool autoresizes() const { return autoresizes_; }
  virtual void setAutoresizes(bool on) { autoresizes_ = on; }

  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  // Adds on top of the existing subviews (moves it when it has another superview).
  virtual void addSubview(const std::shared_ptr<View>& view);
  virtual void removeFromSuperview();
  virtual void sendSubviewToBack(const std::shared_ptr<View>& view);
  virtual void bringSubviewToFront(const std::shared_ptr<View>& view);

  // Whether pointer and keyboard input reach this view and its subviews.
  bool userInteractionEnabled() const { return interactive_; }
  virtual void setUserInteractionEnabled(bool enabled) { interactive_ = enabled; }

  // A view that scrolls its content (the web view's scroll area).
  virtual bool isScrollView() const { return false; }

  // A long press recognizer whose action does nothing, so presses are swallowed.
  struct LongPressGesture {
    double minimumPressDuration = 0.5;  // seconds
    double allowableMovement = 10;      // points
  };
  virtual void addLongPressGesture(const LongPressGesture& gesture) { longPressGestures_.push_back(gesture); }
  const std::vector<LongPressGesture>& longPressGestures() const { return longPressGestures_; }

 protected:
  // Backends re-stack their widgets after the order of subviews_ changed.
  virtual void subviewsReordered() {}

  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> superview_;
  std::vector<LongPressGesture> longPressGestures_;

 private:
  Rect frame_;
  bool hidden_ = false;
  double alpha_ = 1;
  Color background_ = Color::white();
  bool autoresizes_ = false;
  bool interactive_ = true;
  std::vector<std::pair<int, std::function<void()>>> frameObservers_;
  int nextFrameObserver_ = 0;
};

class ViewController;
class ImageView;
class ActivityIndicatorView;
enum class ActivityIndicatorStyle { WhiteLarge, White, Gray };
class StatusBar;

class Window : public View {
 public:
  using View::View;
  std::shared_ptr<ViewController> rootViewController() const { return root_; }
  // Installs the controller's view as the window's content.
  virtual void setRootViewController(std::shared_ptr<ViewController> controller);
  virtual void makeKeyAndVisible() { visible_ = true; }
  bool visible() const { return visible_; }

 private:
  std::shared_ptr<ViewController> root_;
  bool visible_ = false;
};

class ViewFactory;

// The platform view controller: loads its view on first access and receives
// the appearance and layout callbacks.
class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  explicit ViewController(ViewFactory& factory) : factory_(factory) {}
  virtual ~ViewController() = default;

  // Loads the view (then viewDidLoad) the first time it is asked for.
  std::shared_ptr<View> view();
  bool isViewLoaded() const { return view_ != nullptr; }
  ViewFactory& viewFactory() const { return factory_; }

  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) {}
  virtual void viewDidAppear(bool animated) {}
  virtual void viewWillDisappear(bool animated) {}
  virtual void viewDidDisappear(bool animated) {}
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  virtual void viewWillTransitionToSize(double width, double height) {}
  virtual void didReceiveMemoryWarning() { memoryWarningsReceived_++; }
  int memoryWarningsReceived() const { return memoryWarningsReceived_; }

  // Presents `controller`'s view over this controller's view, filling it (the
  // over-current-context style), and dismisses it again.
  void presentViewController(const std::shared_ptr<ViewController>& controller, bool animated);
  void dismissViewController(const std::shared_ptr<ViewController>& controller, bool animated);
  const std::vector<std::shared_ptr<ViewController>>& presentedViewControllers() const { return presented_; }

 protected:
  void setView(std::shared_ptr<View> view) { view_ = std::move(view); }

 private:
  ViewFactory& factory_;
  std::shared_ptr<View> view_;
  std::vector<std::shared_ptr<ViewController>> presented_;
  int memoryWarningsReceived_ = 0;
};

// Creates the backend's views.
class ViewFactory {
 public:
  virtual ~ViewFactory() = default;
  virtual Rect mainScreenBounds() const = 0;
  virtual std::shared_ptr<View> makeView(Rect frame) = 0;
  virtual std::shared_ptr<Window> makeWindow(Rect frame) = 0;
  // A backend without pictures or spinners of its own gets views that keep
  // their state and draw nothing.
  virtual std::shared_ptr<ImageView> makeImageView(Rect frame);
  virtual std::shared_ptr<ActivityIndicatorView> makeActivityIndicator(ActivityIndicatorStyle style);
  // The one status bar of the application's window.
  virtual StatusBar& statusBar();

 private:
  std::shared_ptr<StatusBar> statusBar_;
};

}  // namespace vlm::ui
