#include <gtest/gtest.h>
#include <whisper.h>

#include "engine/whisper_info.hpp"

TEST(WhisperLink, VersionAndSystemInfo) {
  EXPECT_STREQ(whisper_version(), "1.9.1");
  std::string info = lav::engine::speech_library_system_info();
  EXPECT_NE(info.find("AVX2 = 1"), std::string::npos) << info;
  EXPECT_NE(info.find("FMA = 1"), std::string::npos) << info;
  // Loading a file that is not there fails with a null context, not a crash.
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  EXPECT_EQ(whisper_init_from_file_with_params_no_state("/nonexistent/model.bin", params), nullptr);
}
