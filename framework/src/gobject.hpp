#pragma once
// Owning handles for GLib and GObject resources. Each has one owner, moves but
// never copies, and releases its resource with the matching GLib function.
#include <glib-object.h>

#include <utility>

namespace fw::detail {

// A strong reference to a GObject; adopts the reference it is given.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* adopted) : ptr_(adopted) {}
  static GRef ref(T* borrowed) {
    if (borrowed) g_object_ref(borrowed);
    return GRef(borrowed);
  }
  GRef(GRef&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)) {}
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) reset(std::exchange(o.ptr_, nullptr));
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }

  T* get() const { return ptr_; }
  T* steal() { return std::exchange(ptr_, nullptr); }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset(T* adopted = nullptr) {
    if (ptr_) g_object_unref(ptr_);
    ptr_ = adopted;
  }

 private:
  T* ptr_ = nullptr;
};

// A GError owner; pass out_param() to functions that report through GError**.
class GErrorPtr {
 public:
  GErrorPtr() = default;
  GErrorPtr(GErrorPtr&& o) noexcept : err_(std::exchange(o.err_, nullptr)) {}
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() {
    if (err_) g_error_free(err_);
  }
  GError** out_param() {
    if (err_) g_clear_error(&err_);
    return &err_;
  }
  explicit operator bool() const { return err_ != nullptr; }
  const char* message() const { return err_ ? err_->message : ""; }

 private:
  GError* err_ = nullptr;
};

// A string allocated by GLib.
class GChars {
 public:
  GChars() = default;
  explicit GChars(char* adopted) : s_(adopted) {}
  GChars(GChars&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  GChars(const GChars&) = delete;
  GChars& operator=(const GChars&) = delete;
  ~GChars() { g_free(s_); }
  const char* get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  char* s_ = nullptr;
};

}  // namespace fw::detail
