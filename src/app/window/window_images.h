// The pictures the program carries (painted at build time, stored as Qt resources under
// ":/images/"): the graphic buttons' state images "<button>_0.png" and "<button>_1.png"
// (home, back, forward, refresh, go, favorite), the settings panel's "tip_left.png"
// (287 x 287) and "tip_right.png" (218 x 218), the default site icon "favicon.ico" (16, 32,
// 64 and 256 pixels, 32-bit), the favorites page's delete image "gb.png" (200 x 200) and the
// program's icon "marlinview_<size>.png" (16, 32, 48, 64, 128 and 256 pixels, the same
// pictures as the menu entry's icon).
#pragma once

#include <QIcon>
#include <QImage>

#include "base/text.h"

namespace mv {

// The stored bytes of one picture; empty when there is none of that name.
Bytes WindowImageBytes(const char* name);
// The picture decoded as any other picture of the window.
QImage WindowImage(const char* name);
// The program's icon at all its sizes (the windows' icon).
QIcon ProgramIcon();

}  // namespace mv
