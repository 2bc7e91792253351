# Building against GNUstep's AppKit and Foundation: the target zq_gnustep
# carries GNUstep's compiler and linker settings, and zq_objcxx makes a target
# of ours an Objective-C++ user of them. Included by every folder that
# compiles Objective-C++ (the front-end and the macOS platform facts): a
# language enabled in one folder is not enabled in its siblings.

find_program(ZQ_GNUSTEP_CONFIG gnustep-config)
if(NOT ZQ_GNUSTEP_CONFIG)
  message(FATAL_ERROR
    "ZQ_BUILD_COCOA needs GNUstep, but gnustep-config was not found. Install gnustep-make, "
    "libgnustep-gui-dev and gnustep-back (scripts/setup-machine does), or configure with -DZQ_BUILD_COCOA=OFF.")
endif()
# Debian's GNUstep is built for GCC's Objective-C runtime, whose headers only
# GCC's Objective-C++ front-end (gobjc++) finds.
if(NOT CMAKE_OBJCXX_COMPILER)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(CMAKE_OBJCXX_COMPILER ${CMAKE_CXX_COMPILER})
  else()
    find_program(ZQ_GNU_CXX NAMES g++ REQUIRED)
    set(CMAKE_OBJCXX_COMPILER ${ZQ_GNU_CXX})
  endif()
endif()
enable_language(OBJCXX)
if(TARGET zq_gnustep)
  return()
endif()

function(zq_gnustep_flags option out)
  execute_process(COMMAND ${ZQ_GNUSTEP_CONFIG} ${option}
    OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gnustep-config ${option} failed (${status})")
  endif()
  separate_arguments(text UNIX_COMMAND "${text}")
  set(${out} ${text} PARENT_SCOPE)
endfunction()

# gnustep-config hands out what GNUstep's own makefiles use. Kept: the
# definitions, the runtime's options and the header directories that exist.
# Left out: dependency files, optimisation and debug levels (the build type
# decides), its own warning choices (ours apply) and the current directory.
zq_gnustep_flags(--objc-flags objc_flags)
set(gnustep_options "")
set(gnustep_headers "")
foreach(flag IN LISTS objc_flags)
  if(flag MATCHES "^-I(.+)$")
    if(NOT CMAKE_MATCH_1 STREQUAL "." AND IS_DIRECTORY "${CMAKE_MATCH_1}")
      list(APPEND gnustep_headers "${CMAKE_MATCH_1}")
    endif()
  elseif(flag MATCHES "^-D" OR flag MATCHES "^-f(constant-string-class=|objc-exceptions$|exceptions$|no-strict-aliasing$)"
         OR flag STREQUAL "-pthread")
    list(APPEND gnustep_options "${flag}")
  endif()
endforeach()
if(NOT gnustep_headers)
  message(FATAL_ERROR "gnustep-config names no existing header directory: ${objc_flags}")
endif()

zq_gnustep_flags(--gui-libs gui_libs)
set(gnustep_libraries "")
set(gnustep_library_dirs "")
foreach(flag IN LISTS gui_libs)
  if(flag MATCHES "^-l(.+)$")
    list(APPEND gnustep_libraries "${CMAKE_MATCH_1}")
  elseif(flag MATCHES "^-L(.+)$" AND IS_DIRECTORY "${CMAKE_MATCH_1}")
    list(APPEND gnustep_library_dirs "${CMAKE_MATCH_1}")
  endif()
endforeach()

find_package(Threads REQUIRED)
add_library(zq_gnustep INTERFACE)
# System directories, so that GNUstep's headers stay out of our warnings.
target_include_directories(zq_gnustep SYSTEM INTERFACE ${gnustep_headers})
target_compile_options(zq_gnustep INTERFACE $<$<COMPILE_LANGUAGE:OBJCXX>:${gnustep_options}>)
target_link_directories(zq_gnustep INTERFACE ${gnustep_library_dirs})
target_link_libraries(zq_gnustep INTERFACE ${gnustep_libraries} Threads::Threads)

# Makes `target` an Objective-C++ user of GNUstep: the project's language
# standard (CMake knows no standard flags for GCC's Objective-C++), GNUstep's
# settings, and the project's C++ warning set as errors, all of which GCC's
# Objective-C++ takes.
function(zq_objcxx target)
  target_link_libraries(${target} PRIVATE zq_gnustep)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:OBJCXX>:-std=c++${CMAKE_CXX_STANDARD} -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
      -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Werror
      # As in zq_warnings: g++ 12 reports bounds errors that constant lengths rule out.
      -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow>)
endfunction()
