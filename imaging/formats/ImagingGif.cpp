#include "imaging/formats/ImagingGif.h"

namespace Kovrel {

void TGIFFileFormat::DefineFormat() {
    FName = "Graphics Interchange Format";
    AddMasks("*.gif");
}

}  // namespace Kovrel
