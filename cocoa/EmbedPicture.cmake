# Writes a C++ file that holds the bytes of a picture, so the program carries
# its pictures without reading files at run time and the build needs no image
# tools. Run as: cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<variable> -P EmbedPicture.cmake
foreach(argument INPUT OUTPUT NAME)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "EmbedPicture.cmake needs -D${argument}=...")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
if(hex STREQUAL "")
  message(FATAL_ERROR "${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
get_filename_component(source "${INPUT}" NAME)

file(WRITE "${OUTPUT}.part"
"// Made at build time from ${source} by EmbedPicture.cmake.
#include \"cocoa/Pictures.h\"

#include <iterator>

namespace cocoaui {
namespace {

const unsigned char kBytes[] = {
    ${bytes}
};

}  // namespace

const std::vector<unsigned char> ${NAME}(std::begin(kBytes), std::end(kBytes));

}  // namespace cocoaui
")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
