// The splash bitmap: an ordinary .bmp file on disk, a packed device-
// independent bitmap (BITMAPINFOHEADER, colour table, pixels) in the archive.
#pragma once

#include "bytes.h"
#include "display/splash_dib.h"

namespace setupkit {

enum : uint32_t {
    BMP_FILE_HEADER_SIZE = 14,
    DIB_HEADER_SIZE = DIB_INFO_HEADER_SIZE,
    SPLASH_LARGEST_EXTENT = SPLASH_MAX_EXTENT,
};

// The packed bitmap of a .bmp file, checked the way the launcher checks it
// before drawing. A larger header (V4, V5) of an uncompressed bitmap is cut
// to the 40-byte one, since the launcher reads the palette right after 40
// bytes. Refuses anything the launcher would not draw, saying why.
Bytes BmpFileToDib(const Bytes &bmp);

// The .bmp file of a packed bitmap: the 14-byte file header put back in
// front. The pixels' offset is found as the launcher's drawing finds it.
Bytes DibToBmpFile(const Bytes &dib);

// Why the launcher would not draw this packed bitmap, or "" when it would:
// the launcher's own check (SplashDibIsDrawable) decides, this explains.
std::string DibProblem(const Bytes &dib);

}  // namespace setupkit
