// Small text helper shared by the folders and the platform layer.
#pragma once

#include <cstddef>

// out <- text cut to cap - 1 characters and NUL-terminated; a null text
// gives "", a cap of 0 writes nothing.
inline void CopyText(char* out, size_t cap, const char* text) {
  if (cap == 0) return;
  size_t n = 0;
  if (text != nullptr)
    while (n + 1 < cap && text[n] != '\0') {
      out[n] = text[n];
      ++n;
    }
  out[n] = '\0';
}
