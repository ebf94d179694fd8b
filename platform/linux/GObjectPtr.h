#pragma once
// Owners for GLib memory, so backend code never has to remember an unref.
// Only the desktop backend's .cpp files include this (it pulls in GObject).
#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace vlm::linux_backend {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

// Holds one strong reference to a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" return).
template <typename T>
GObjectPtr<T> adoptGObject(T* object) {
  return GObjectPtr<T>(object);
}

// Adds a reference of our own (for "transfer none" values we keep).
template <typename T>
GObjectPtr<T> retainGObject(T* object) {
  if (object) g_object_ref(object);
  return GObjectPtr<T>(object);
}

// Widgets and other initially-unowned objects start with a floating
// reference; sinking it makes the owner the holder of a normal one.
template <typename T>
GObjectPtr<T> sinkGObject(T* object) {
  if (object) g_object_ref_sink(object);
  return GObjectPtr<T>(object);
}

// Boxed and other non-GObject types with their own release function.
template <auto Release>
struct CallRelease {
  template <typename T>
  void operator()(T* value) const {
    if (value) Release(value);
  }
};
template <typename T, auto Release>
using GHandle = std::unique_ptr<T, CallRelease<Release>>;

// A g_free'd string.
using GCharPtr = GHandle<char, g_free>;

inline std::string toString(const GCharPtr& text) { return text ? std::string(text.get()) : std::string(); }

// The out-parameter of a GLib call that can fail.
class GErrorHolder {
 public:
  GErrorHolder() = default;
  explicit GErrorHolder(GError* adopted) : error_(adopted) {}
  ~GErrorHolder() { reset(); }
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  GErrorHolder(GErrorHolder&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
  GErrorHolder& operator=(GErrorHolder&& other) noexcept {
    if (this != &other) {
      reset();
      error_ = std::exchange(other.error_, nullptr);
    }
    return *this;
  }

  // Pass to the call; any earlier error is dropped first.
  GError** out() {
    reset();
    return &error_;
  }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  std::string message() const { return error_ && error_->message ? error_->message : std::string(); }
  void reset() {
    if (error_) g_error_free(error_);
    error_ = nullptr;
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace vlm::linux_backend
