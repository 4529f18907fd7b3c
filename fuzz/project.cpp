// The project file reader: any bytes as a project file, a ZIP archive with
// project.json or the JSON record alone.
#include <cstddef>
#include <cstdint>

#include "app/project.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = lav::fuzz::temp_folder().write("input.lavrato", lav::fuzz::as_text(data, size));
  (void)lav::load_project_file(path);
  return 0;
}
