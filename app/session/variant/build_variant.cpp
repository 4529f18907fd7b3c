#include "app/build_variant.hpp"

#ifndef LAVRATO_CPU_ONLY
#error "LAVRATO_CPU_ONLY must be 0 or 1"
#endif

namespace lav {

bool cpu_only_build() noexcept { return LAVRATO_CPU_ONLY != 0; }

}  // namespace lav
