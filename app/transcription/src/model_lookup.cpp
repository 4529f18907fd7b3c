/*
 * Picks one model path out of three candidates, testing the setting and the default beside the
 * program for existence, and gives an error text when none is left.
 */
#include "app/model_lookup.hpp"

#include "platform/files.hpp"

namespace lav {

namespace {

bool names_a_file(const std::filesystem::path& p) { return regular_file_exists(p); }

}  // namespace

Result<std::filesystem::path> find_whisper_model(std::string_view model_path_setting,
                                                 const std::optional<std::filesystem::path>& override_path,
                                                 const std::optional<std::filesystem::path>& program_dir) {
  if (!model_path_setting.empty()) {
    // The setting is UTF-8 text.
    std::filesystem::path chosen{
        std::u8string(reinterpret_cast<const char8_t*>(model_path_setting.data()), model_path_setting.size())};
    if (names_a_file(chosen)) return chosen;
  }
  // Returned without an existence check, so a missing override shows up at model loading and the
  // default is not tried.
  if (override_path) return *override_path;
  if (program_dir) {
    std::filesystem::path beside = *program_dir / "models" / "ggml-small.bin";
    if (names_a_file(beside)) return beside;
  }
  return fail_text(kModelNotFound);
}

}  // namespace lav
