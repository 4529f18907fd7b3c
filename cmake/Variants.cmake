# The three programs of one build differ only in what they link: each program
# carries the property LAVRATO_VARIANT ("" for the main program,
# "compat-avx" or "compat-sse" for the CPU-only ones), and the libraries that
# differ between them name their choice with lavrato_variant_choice, which the
# link evaluates on the program being linked. Everything else is compiled once
# and shared.
define_property(TARGET PROPERTY LAVRATO_VARIANT
  BRIEF_DOCS "Which of the three programs this executable is"
  FULL_DOCS "Empty for the main program; compat-avx or compat-sse for the CPU-only programs.")

# lavrato_variant(target variant): makes `target` link as `variant`.
function(lavrato_variant target variant)
  if(NOT variant MATCHES "^(compat-avx|compat-sse)$")
    message(FATAL_ERROR "lavrato_variant: unknown variant '${variant}'")
  endif()
  set_target_properties(${target} PROPERTIES LAVRATO_VARIANT ${variant})
endfunction()

# lavrato_variant_choice(out MAIN libs... CPU_ONLY libs... [AVX libs...] [SSE libs...]):
# sets `out` to a link item that names the main program's libraries, or the
# CPU-only programs' (AVX and SSE default to CPU_ONLY), by the property of
# the program being linked. A library's own compile sees the main program's.
function(lavrato_variant_choice out)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "MAIN;CPU_ONLY;AVX;SSE")
  if(NOT arg_AVX)
    set(arg_AVX ${arg_CPU_ONLY})
  endif()
  if(NOT arg_SSE)
    set(arg_SSE ${arg_CPU_ONLY})
  endif()
  set(_v "$<TARGET_PROPERTY:LAVRATO_VARIANT>")
  set(_items)
  foreach(_lib IN LISTS arg_MAIN)
    list(APPEND _items "$<$<STREQUAL:${_v},>:${_lib}>")
  endforeach()
  foreach(_lib IN LISTS arg_AVX)
    list(APPEND _items "$<$<STREQUAL:${_v},compat-avx>:${_lib}>")
  endforeach()
  foreach(_lib IN LISTS arg_SSE)
    list(APPEND _items "$<$<STREQUAL:${_v},compat-sse>:${_lib}>")
  endforeach()
  set(${out} ${_items} PARENT_SCOPE)
endfunction()
