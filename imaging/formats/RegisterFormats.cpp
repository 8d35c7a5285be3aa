// The file format handlers, registered once at start-up in this fixed order. Detection tries
// them in this order and lookups by extension or name search it from the end, so the order is
// part of the behaviour: keep it. A new format fills in its handler; it does not add a line.
#include "imaging/ImagingFileFormat.h"
#include "imaging/formats/ImagingBitmap.h"
#include "imaging/formats/ImagingDds.h"
#include "imaging/formats/ImagingGif.h"
#include "imaging/formats/ImagingJpeg.h"
#include "imaging/formats/ImagingNetworkGraphics.h"
#include "imaging/formats/ImagingPcx.h"
#include "imaging/formats/ImagingPortableMaps.h"
#include "imaging/formats/ImagingPsd.h"
#include "imaging/formats/ImagingRadiance.h"
#include "imaging/formats/ImagingTarga.h"
#include "imaging/formats/ImagingXpm.h"

namespace Kovrel {

void RegisterFileFormats() {
    RegisterFileFormat<TBitmapFileFormat>();  // 1. *.bmp,*.dib
    RegisterFileFormat<TJpegFileFormat>();    // 2. *.jpg,*.jpeg,*.jfif,*.jpe,*.jif
    RegisterFileFormat<TPNGFileFormat>();     // 3. *.png
    RegisterFileFormat<TMNGFileFormat>();     // 4. *.mng
    RegisterFileFormat<TJNGFileFormat>();     // 5. *.jng
    RegisterFileFormat<TGIFFileFormat>();     // 6. *.gif
    RegisterFileFormat<TDDSFileFormat>();     // 7. *.dds
    RegisterFileFormat<TTargaFileFormat>();   // 8. *.tga
    RegisterFileFormat<TPBMFileFormat>();     // 9. *.pbm
    RegisterFileFormat<TPGMFileFormat>();     // 10. *.pgm
    RegisterFileFormat<TPPMFileFormat>();     // 11. *.ppm
    RegisterFileFormat<TPAMFileFormat>();     // 12. *.pam
    RegisterFileFormat<TPFMFileFormat>();     // 13. *.pfm
    RegisterFileFormat<THdrFileFormat>();     // 14. *.hdr
    RegisterFileFormat<TPSDFileFormat>();     // 15. *.psd,*.pdd
    RegisterFileFormat<TPCXFileFormat>();     // 16. *.pcx
    RegisterFileFormat<TXPMFileFormat>();     // 17. *.xpm
}

}  // namespace Kovrel
