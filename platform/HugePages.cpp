/*
 * Rounds a buffer's start up and its end down to 2 MiB boundaries and asks for huge pages on the
 * whole pages between them; buffers under 4 MiB are skipped.
 */
#include "platform/HugePages.h"

#include "platform/Kernel.h"

#include <sys/mman.h>

#include <cstdint>

void AdviseHugePages(void* data, std::size_t size)
{
    constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
    if (size < 2 * kHuge)
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t to = (begin + size) & ~(kHuge - 1);
    if (to > from)
        kernel::Advise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}
