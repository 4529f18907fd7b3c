#pragma once
// Fresh memory that is about to be written in full, made present in one
// request instead of one fault per page on first write.
#include <cstddef>

namespace lav::platform {

// Asks the system to back the whole pages within [data, data + bytes) for
// writing now. Only a speed-up for a large block written from start to end:
// the contents are left as they are, and where the system cannot do it the
// pages are faulted in on first write as usual.
void back_for_writing(void* data, std::size_t bytes) noexcept;

}  // namespace lav::platform
