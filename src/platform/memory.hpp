// How the program's heap hands memory back to the system (glibc's malloc underneath), so that
// a program that runs a pass over a large tree every few seconds idles at what it really
// holds. Start-up fixes the rule for large blocks once; the sync worker releases what its
// passes freed after each cycle.
#pragma once

namespace orvella {

// Blocks of 4 MiB and more are always mapped on their own and unmapped when freed. glibc
// would otherwise raise its bound (from 128 KiB up to 32 MiB) each time such a block is freed
// and keep the later ones in its heaps, where the pieces stay: memory would grow pass after
// pass. Call once, before the workers start.
void map_large_blocks_apart();

// Hands the free memory of every heap back to the system.
void release_free_memory();

}  // namespace orvella
