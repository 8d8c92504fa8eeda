// What the swath stage's own files (and their tests) share, not part of the
// folder's door.
#pragma once

#include <atomic>
#include <cstdint>

// Channel starts (slices) per head channel for either direction, as
// Lumo_BuildByteOffsetTable last took them; the byte-offset tables are
// made from these when first read after a rebuild.
struct ByteOffsetStarts {
  uint32_t fwd[16];
  uint32_t rev[16];
};
extern ByteOffsetStarts gByteOffsetStarts;
// +1 at every rebuild of gByteOffsetStarts (RIP's thread).
extern std::atomic<uint32_t> gByteOffsetGen;
