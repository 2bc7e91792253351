# Our own targets build with a strict warning set and treat warnings as errors;
# third-party headers are included as system headers and stay out of it.
function(zq_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion
      -Wsign-conversion -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
      -Woverloaded-virtual -Wformat=2 -Werror
      # g++ 12 reports bounds errors in branches that constant lengths rule out
      # (-Wnull-dereference, left out above, does the same inside std::vector).
      $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow>>)
endfunction()
