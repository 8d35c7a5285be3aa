// The file format handlers, registered once at start-up in this fixed order. Detection tries
// them in this order and lookups by extension or name search it from the end, so the order is
// part of the behaviour: keep it, and add each handler at its numbered place.
#include "imaging/ImagingFileFormat.h"
#include "imaging/formats/ImagingBitmap.h"
#include "imaging/formats/ImagingJpeg.h"
#include "imaging/formats/ImagingNetworkGraphics.h"

namespace Kovrel {

void RegisterFileFormats() {
    RegisterFileFormat<TBitmapFileFormat>();  // 1. "Windows Bitmap Image" *.bmp,*.dib
    RegisterFileFormat<TJpegFileFormat>();  // 2. "Joint Photographic Experts Group Image" *.jpg...
    RegisterFileFormat<TPNGFileFormat>();   // 3. "Portable Network Graphics" *.png
    // 4. TMNGFileFormat         "Multiple Network Graphics"              *.mng
    // 5. TJNGFileFormat         "JPEG Network Graphics"                  *.jng
    // 6. TGIFFileFormat         "Graphics Interchange Format"            *.gif
    // 7. TDDSFileFormat         "DirectDraw Surface"                     *.dds
    // 8. TTargaFileFormat       "Truevision Targa Image"                 *.tga
    // 9. TPBMFileFormat         "Portable Bit Map"                       *.pbm
    // 10. TPGMFileFormat        "Portable Gray Map"                      *.pgm
    // 11. TPPMFileFormat        "Portable Pixel Map"                     *.ppm
    // 12. TPAMFileFormat        "Portable Arbitrary Map"                 *.pam
    // 13. TPFMFileFormat        "Portable Float Map"                     *.pfm
    // 14. THdrFileFormat        "Radiance HDR/RGBE"                      *.hdr
    // 15. TPSDFileFormat        "Photoshop Image"                        *.psd,*.pdd
    // 16. TPCXFileFormat        "ZSoft Paintbrush Image"                 *.pcx
    // 17. TXPMFileFormat        "X Window Pixmap"                        *.xpm
    //
    // Each line becomes RegisterFileFormat<TBitmapFileFormat>(); and so on, with the handler's
    // header included above.
}

}  // namespace Kovrel
