#pragma once
// Large texts are offered huge pages: faulting in a hundred megabytes page by
// page costs more than reading them.

#include <cstddef>

// A hint for the whole 2 MiB pages inside [data, data + size); refusal changes nothing.
void AdviseHugePages(void* data, std::size_t size);
