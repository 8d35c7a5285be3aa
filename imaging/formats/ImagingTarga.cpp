#include "imaging/formats/ImagingTarga.h"

namespace Kovrel {

void TTargaFileFormat::DefineFormat() {
    FName = "Truevision Targa Image";
    AddMasks("*.tga");
}

}  // namespace Kovrel
