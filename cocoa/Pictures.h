#pragma once
// The pictures compiled into the program, each in its own byte buffer filled
// during static initialisation. The build makes their definitions from the
// files in assets/.
#include <vector>

namespace cocoaui {

// The 158 by 286 picture at the left of the wizard's pages: a Windows bitmap,
// 8 bits per pixel with a 256-colour palette (decoded by MakeImage).
extern const std::vector<unsigned char> kBannerPicture;
// The icons of error and question message boxes: PNG, 8-bit RGBA, 125 by 125
// and 256 by 256.
extern const std::vector<unsigned char> kErrorPicture;
extern const std::vector<unsigned char> kQuestionPicture;
// The program's own icon, which window managers show in title bars and task
// lists: PNG, 8-bit RGBA, 256 by 256.
extern const std::vector<unsigned char> kIconPicture;

}  // namespace cocoaui
