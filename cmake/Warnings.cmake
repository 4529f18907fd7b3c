# Our own targets: warnings on, plain x86-64 code (no -march), so the program
# starts on any x86-64 processor. Only ggml's CPU backend gets SIMD flags.
function(lavrato_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
