#pragma once

// YRSmartPointer<T>: the host's reference-holding pointer for reference-counted
// interfaces (T has AddRef and Release, like kesh::IRefCount).
//
// The rule: a pointer holds one reference to its object.
// - Taking an object (from a raw pointer, by copy, by assignment) calls AddRef.
// - Adopt(p) takes over a reference the caller already owns, without AddRef:
//   use it for a new object, whose first reference is its creator's.
// - Moving passes the reference on; no count changes.
// - Dropping (reset, reassignment, destruction) asks by dynamic cast whether
//   the object is also a kesh::IDestroy: if so the object is deleted through
//   that view, whatever other pointers hold it; else Release is called.
// - Assigning the object a pointer already holds changes nothing.
// A pointer object is not safe to change from two threads at once; different
// pointers to one object are, as far as T's counting is.

#include <cstddef>
#include <type_traits>
#include <utility>

#include "host/kesh_base.h"

template <class T>
class YRSmartPointer {
 public:
  YRSmartPointer() = default;
  YRSmartPointer(std::nullptr_t) {}
  // Takes a reference: AddRef. Explicit, so that a new object (count one)
  // is not taken by accident with a second reference; see Adopt.
  explicit YRSmartPointer(T* object) : m_object(object) { AddRefHeld(); }
  YRSmartPointer(const YRSmartPointer& other) : m_object(other.m_object) { AddRefHeld(); }
  YRSmartPointer(YRSmartPointer&& other) noexcept : m_object(other.m_object) {
    other.m_object = nullptr;
  }
  // From a pointer to a derived interface.
  template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  YRSmartPointer(const YRSmartPointer<U>& other) : m_object(other.get()) {
    AddRefHeld();
  }
  template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  YRSmartPointer(YRSmartPointer<U>&& other) noexcept : m_object(other.m_object) {
    other.m_object = nullptr;
  }
  ~YRSmartPointer() { Drop(m_object); }

  // Takes over one reference that the caller owns; no AddRef.
  static YRSmartPointer Adopt(T* object) {
    YRSmartPointer adopted;
    adopted.m_object = object;
    return adopted;
  }

  YRSmartPointer& operator=(T* object) {
    if (object != m_object) {
      if (object != nullptr) object->AddRef();
      Replace(object);
    }
    return *this;
  }
  YRSmartPointer& operator=(const YRSmartPointer& other) { return *this = other.m_object; }
  YRSmartPointer& operator=(YRSmartPointer&& other) noexcept {
    if (&other != this) {
      T* taken = other.m_object;
      other.m_object = nullptr;
      Replace(taken);
    }
    return *this;
  }

  void reset() { Replace(nullptr); }
  T* get() const { return m_object; }
  T* operator->() const { return m_object; }
  T& operator*() const { return *m_object; }
  explicit operator bool() const { return m_object != nullptr; }

  friend bool operator==(const YRSmartPointer& a, const YRSmartPointer& b) {
    return a.m_object == b.m_object;
  }
  friend bool operator!=(const YRSmartPointer& a, const YRSmartPointer& b) {
    return a.m_object != b.m_object;
  }
  friend bool operator==(const YRSmartPointer& a, const T* b) { return a.m_object == b; }
  friend bool operator!=(const YRSmartPointer& a, const T* b) { return a.m_object != b; }
  friend bool operator==(const T* a, const YRSmartPointer& b) { return a == b.m_object; }
  friend bool operator!=(const T* a, const YRSmartPointer& b) { return a != b.m_object; }

 private:
  template <class U>
  friend class YRSmartPointer;

  void AddRefHeld() {
    if (m_object != nullptr) m_object->AddRef();
  }
  // Holds `object` (whose reference is already owned) and drops the old one.
  // The member changes first, so that code run by the drop sees the new state.
  void Replace(T* object) {
    T* old = m_object;
    m_object = object;
    Drop(old);
  }
  static void Drop(T* object) {
    if (object == nullptr) return;
    if (kesh::IDestroy* destroyable = dynamic_cast<kesh::IDestroy*>(object)) {
      delete destroyable;
    } else {
      object->Release();
    }
  }

  T* m_object = nullptr;
};
