// Whole-word access to fields of a shared file record (UI_CurSetting) that
// another thread may read or write at the same time. Relaxed order: each
// field stands alone; hand-overs are ordered by the link flags.
#pragma once

#include <atomic>

template <class T>
inline T LoadField(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <class T, class V>
inline void StoreField(T& field, V value) {
  std::atomic_ref<T>(field).store(static_cast<T>(value), std::memory_order_relaxed);
}
