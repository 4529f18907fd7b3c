#pragma once
// An owner of one counted GLib reference kept beyond a scope: in a member,
// or in a function the engine hands on. Within a scope `g_autoptr` does the
// same. A copy takes a reference of its own (a std::function must be
// copyable), a move hands the reference on, and the owner's end releases
// what it holds.
#include <glib-object.h>

#include <utility>

namespace lav::shell::gtk {

template <class T, auto Ref, auto Unref>
class Owned {
 public:
  Owned() = default;
  // Takes over the reference the caller holds, such as a constructor's.
  static Owned adopt(T* p) {
    Owned o;
    o.p_ = p;
    return o;
  }
  // Takes a reference of its own.
  static Owned share(T* p) { return adopt(p ? static_cast<T*>(Ref(p)) : nullptr); }

  Owned(const Owned& o) : p_(o.p_ ? static_cast<T*>(Ref(o.p_)) : nullptr) {}
  Owned(Owned&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Owned& operator=(Owned o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Owned() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) Unref(p);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const T* p) const { return p_ == p; }

 private:
  T* p_ = nullptr;
};

// A reference to a GObject.
template <class T>
using ObjectRef = Owned<T, g_object_ref, g_object_unref>;

}  // namespace lav::shell::gtk
