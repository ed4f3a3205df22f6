// Pictures from bytes: PNG and JPEG through the system's libpng and libjpeg (Qt's readers),
// ICO, GIF and BMP through Qt's own image plugins.  Hostile data (cut-off files, absurd
// declared sizes, garbage) gives a null image, never a crash or a huge allocation.
#pragma once

#include <QImage>

#include "base/text.h"

namespace mv {

// Limits on what is decoded.
inline constexpr int kPictureAllocationLimitMb = 64;   // Qt's image allocation limit
inline constexpr int kMaxPictureSide = 4096;           // pixels, either side
inline constexpr size_t kMaxPictureBytes = 16u << 20;  // encoded size

// Sets Qt's process-wide image allocation limit.  Called once at start (and by the tests).
void InstallPictureLimits();

// The picture in `bytes` (the first image of a file that holds several); null for empty,
// undecodable or oversized data.
QImage DecodePicture(const Bytes& bytes);

}  // namespace mv
