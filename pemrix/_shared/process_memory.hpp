// How the allocator of a one-shot process treats the memory it frees. A command that
// compiles one model allocates and frees hundreds of megabytes once and then exits: memory
// handed back to the system on the way is faulted in again, page by page, by the next
// buffer. The long-running tool servers do not ask for this.
#pragma once

namespace pemrix::process_memory {

/// Keeps what the process frees for its own next allocations (glibc only); whether the
/// allocator took the settings.
bool keep_freed_memory();

} // namespace pemrix::process_memory
