// The allocator's share of the server's memory: bounded while requests run, and given back to
// the system after large ones, so that hostile bodies leave no lasting mark.
#pragma once

#include <cstddef>

namespace pelliwig::backend {

// From a request or answer of this size on, its handler gives memory back afterwards.
inline constexpr std::size_t kLargeExchange = 64 * 1024;

// Call before any thread starts. glibc gives each of up to 8 arenas per core to threads in turn
// and keeps what a thread freed in its arena: with dozens of handler threads every hostile body
// would leave its own peak behind. Buffers from this size on (bodies, answers, results) are
// mapped on their own and go back the moment they are freed.
void tune_allocator(int arenas = 4, std::size_t own_mapping_from = 128 * 1024);

// Has the allocator's free pages returned to the system shortly, off the caller's thread.
void give_back_memory();

}  // namespace pelliwig::backend
