#include "platform/memory.hpp"

#include <malloc.h>

namespace orvella {

namespace {

// Setting the bound keeps glibc from moving it.
constexpr int kLargeBlockBytes = 4 << 20;

}  // namespace

void map_large_blocks_apart() { mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes); }

void release_free_memory() { malloc_trim(0); }

}  // namespace orvella
