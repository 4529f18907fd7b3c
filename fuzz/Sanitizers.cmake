# The sanitizer build (preset "fuzz"): our code under AddressSanitizer and
# UndefinedBehaviorSanitizer, every undefined-behaviour report fatal, and
# libFuzzer's coverage instrumentation in every library so that the fuzz
# targets see into them. Included after whisper.cpp, which stays
# uninstrumented: sanitizing ggml would make every speech test far slower
# while it is not our code.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "LAVRATO_FUZZ needs clang (the preset \"fuzz\" uses clang-14)")
endif()

set(LAVRATO_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
add_compile_options(${LAVRATO_SANITIZERS} -fsanitize=fuzzer-no-link -fno-omit-frame-pointer)
add_link_options(${LAVRATO_SANITIZERS})
