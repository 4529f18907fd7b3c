# whisper.cpp and ggml, three times from the one source tree:
#
# - the main program's, as a subproject (targets `whisper` and `ggml`):
#   shared libraries, with every backend a module that ggml's registry loads
#   at run time (GGML_BACKEND_DL): the CPU backend for AVX2, FMA and F16C,
#   the Vulkan backend, and the CUDA backend when the CUDA toolkit is found.
#   The program itself names no GPU runtime, so it starts on a machine
#   without one; a module whose runtime is missing does not load, and that
#   backend has no device. Libraries and modules are written to bin/ of the
#   build and installed beside the programs (shell/CMakeLists.txt);
# - the CPU-only programs' two, each a separate build of the same tree run
#   from this one (lav_whisper_compat_avx: AVX without AVX2, FMA and F16C;
#   lav_whisper_compat_sse: no AVX at all), CPU backend only.
#
# Our own code is compiled for plain x86-64 in all three; only ggml differs.
# Which one a program links is its LAVRATO_VARIANT property (cmake/Variants.cmake).
if(NOT EXISTS "${LAVRATO_WHISPER_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "whisper.cpp not found in ${LAVRATO_WHISPER_DIR}: run scripts/setup.sh first")
endif()

option(LAVRATO_GPU "Build the main program's GPU backends (Vulkan; CUDA where its toolkit is found)" ON)
option(LAVRATO_CUDA "Build the main program's CUDA backend when the CUDA toolkit is found" ON)
option(LAVRATO_COMPAT "Build the CPU-only programs Lavrato-compat-AVX and Lavrato-compat-SSE" ON)
set(LAVRATO_CUDA_ARCHITECTURES "75" CACHE STRING "CUDA architectures of the main program's CUDA backend")

set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(GGML_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)
set(GGML_OPENMP OFF CACHE BOOL "" FORCE)
set(GGML_BLAS OFF CACHE BOOL "" FORCE)
set(GGML_METAL OFF CACHE BOOL "" FORCE)
set(GGML_SSE42 ON CACHE BOOL "" FORCE)
set(GGML_AVX ON CACHE BOOL "" FORCE)
set(GGML_AVX2 ON CACHE BOOL "" FORCE)
set(GGML_FMA ON CACHE BOOL "" FORCE)
set(GGML_F16C ON CACHE BOOL "" FORCE)
set(GGML_BMI2 OFF CACHE BOOL "" FORCE)
set(GGML_AVX512 OFF CACHE BOOL "" FORCE)

set(LAVRATO_HAS_VULKAN OFF)
set(LAVRATO_HAS_CUDA OFF)
if(LAVRATO_GPU)
  find_package(Vulkan)
  find_program(LAVRATO_GLSLC glslc)
  if(NOT Vulkan_FOUND OR NOT LAVRATO_GLSLC)
    message(FATAL_ERROR "The Vulkan backend needs the Vulkan headers and loader and glslc "
                        "(libvulkan-dev, glslc, spirv-headers): run scripts/setup.sh first, "
                        "or configure with -DLAVRATO_GPU=OFF")
  endif()
  # Debian 12's headers predate VK_EXT_layer_settings, which ggml-vulkan uses
  # unguarded; scripts/setup.sh puts the guard in.
  file(STRINGS "${LAVRATO_WHISPER_DIR}/ggml/src/ggml-vulkan/ggml-vulkan.cpp" _guard
       REGEX "^#ifdef VK_EXT_layer_settings")
  if(NOT _guard)
    message(FATAL_ERROR "${LAVRATO_WHISPER_DIR} lacks our Vulkan header patch: run scripts/setup.sh first")
  endif()
  set(LAVRATO_HAS_VULKAN ON)

  include(CheckLanguage)
  if(LAVRATO_CUDA)
    check_language(CUDA)
  endif()
  if(LAVRATO_CUDA AND CMAKE_CUDA_COMPILER)
    set(LAVRATO_HAS_CUDA ON)
    set(CMAKE_CUDA_ARCHITECTURES "${LAVRATO_CUDA_ARCHITECTURES}" CACHE STRING "" FORCE)
    message(STATUS "Lavrato: CUDA toolkit found (${CMAKE_CUDA_COMPILER}): the main program gets the CUDA backend "
                   "for architectures ${LAVRATO_CUDA_ARCHITECTURES}")
  elseif(NOT LAVRATO_CUDA)
    message(STATUS "Lavrato: LAVRATO_CUDA is OFF: the main program is built without the CUDA backend")
  else()
    message(STATUS "Lavrato: no CUDA toolkit found (nvcc not on PATH, CUDACXX unset): "
                   "the main program is built without the CUDA backend")
  endif()
else()
  message(STATUS "Lavrato: LAVRATO_GPU is OFF: the main program is built with the CPU backend only")
endif()
set(GGML_VULKAN ${LAVRATO_HAS_VULKAN} CACHE BOOL "" FORCE)
set(GGML_CUDA ${LAVRATO_HAS_CUDA} CACHE BOOL "" FORCE)
# Without it the CUDA backend links the driver library and the program would
# not start on a machine without an NVIDIA driver.
set(GGML_CUDA_NO_VMM ON CACHE BOOL "" FORCE)
# No multi-GPU collectives: one device is all the program uses.
set(GGML_CUDA_NCCL OFF CACHE BOOL "" FORCE)

# Setting up a backend must leave ggml's logger as the engine set it once.
file(STRINGS "${LAVRATO_WHISPER_DIR}/src/whisper.cpp" _logger_kept REGEX "again here, it would be written while")
if(NOT _logger_kept)
  message(FATAL_ERROR "${LAVRATO_WHISPER_DIR} lacks our logger patch: run scripts/setup.sh first")
endif()

set(GGML_BACKEND_DL ON CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS ON CACHE BOOL "" FORCE)
# Installed, each finds the others beside it.
set(CMAKE_INSTALL_RPATH "$ORIGIN")
add_subdirectory("${LAVRATO_WHISPER_DIR}" "${CMAKE_BINARY_DIR}/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)
unset(CMAKE_INSTALL_RPATH)
# Our own libraries are static.
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)

# The main program's speech library as installed beside the programs: the
# shared libraries and every backend module this build made.
set(LAVRATO_GGML_LIBRARIES whisper ggml ggml-base)
set(LAVRATO_GGML_MODULES ggml-cpu)
if(LAVRATO_HAS_VULKAN)
  list(APPEND LAVRATO_GGML_MODULES ggml-vulkan)
endif()
if(LAVRATO_HAS_CUDA)
  list(APPEND LAVRATO_GGML_MODULES ggml-cuda)
endif()

if(LAVRATO_COMPAT)
  include(ExternalProject)
  # Each CPU-only build runs with -j4 beside ours.
  set(_common_args
    -G "${CMAKE_GENERATOR}"
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DBUILD_SHARED_LIBS=OFF
    -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_EXAMPLES=OFF -DWHISPER_BUILD_SERVER=OFF
    -DWHISPER_CURL=OFF -DWHISPER_SDL2=OFF -DWHISPER_ALL_WARNINGS=OFF
    -DGGML_ALL_WARNINGS=OFF -DGGML_CCACHE=OFF -DGGML_OPENMP=OFF -DGGML_BLAS=OFF
    -DGGML_METAL=OFF -DGGML_CUDA=OFF -DGGML_VULKAN=OFF
    # Every instruction-set flag explicitly: ggml turns some on by itself.
    -DGGML_NATIVE=OFF -DGGML_SSE42=ON
    -DGGML_AVX2=OFF -DGGML_FMA=OFF -DGGML_F16C=OFF -DGGML_BMI2=OFF -DGGML_AVX_VNNI=OFF
    -DGGML_AVX512=OFF -DGGML_AVX512_VBMI=OFF -DGGML_AVX512_VNNI=OFF -DGGML_AVX512_BF16=OFF
    -DGGML_AMX_TILE=OFF -DGGML_AMX_INT8=OFF -DGGML_AMX_BF16=OFF)
  # What the CPU-only builds compile, and the build files that decide how.
  file(GLOB_RECURSE _compat_sources CONFIGURE_DEPENDS
    "${LAVRATO_WHISPER_DIR}/CMakeLists.txt" "${LAVRATO_WHISPER_DIR}/cmake/*"
    "${LAVRATO_WHISPER_DIR}/include/*" "${LAVRATO_WHISPER_DIR}/src/*"
    "${LAVRATO_WHISPER_DIR}/ggml/CMakeLists.txt" "${LAVRATO_WHISPER_DIR}/ggml/cmake/*"
    "${LAVRATO_WHISPER_DIR}/ggml/include/*" "${LAVRATO_WHISPER_DIR}/ggml/src/ggml-cpu/*")
  file(GLOB _compat_ggml_sources CONFIGURE_DEPENDS "${LAVRATO_WHISPER_DIR}/ggml/src/*")
  foreach(_f IN LISTS _compat_ggml_sources)
    if(NOT IS_DIRECTORY "${_f}")
      list(APPEND _compat_sources "${_f}")
    endif()
  endforeach()
  foreach(_v avx sse)
    if(_v STREQUAL "avx")
      set(_avx ON)
    else()
      set(_avx OFF)
    endif()
    set(_bin "${CMAKE_BINARY_DIR}/whisper.cpp-compat-${_v}")
    set(_libs
      "${_bin}/src/libwhisper.a"
      "${_bin}/ggml/src/libggml.a"
      "${_bin}/ggml/src/libggml-cpu.a"
      "${_bin}/ggml/src/libggml-base.a")
    ExternalProject_Add(lavrato_ggml_compat_${_v}
      SOURCE_DIR "${LAVRATO_WHISPER_DIR}"
      BINARY_DIR "${_bin}"
      CMAKE_ARGS ${_common_args} -DGGML_AVX=${_avx}
      BUILD_COMMAND ${CMAKE_COMMAND} --build . --target whisper --parallel 4
      INSTALL_COMMAND ""
      BUILD_BYPRODUCTS ${_libs}
      EXCLUDE_FROM_ALL ON)
    # Built again when a file of the tree it compiles changes (a newer
    # tree, a patch applied), and only then.
    ExternalProject_Add_StepDependencies(lavrato_ggml_compat_${_v} build ${_compat_sources})
    add_library(lav_whisper_compat_${_v} INTERFACE)
    target_link_libraries(lav_whisper_compat_${_v} INTERFACE ${_libs} Threads::Threads m)
    add_dependencies(lav_whisper_compat_${_v} lavrato_ggml_compat_${_v})
  endforeach()
endif()
