#include "imaging/formats/ImagingPsd.h"

namespace Kovrel {

void TPSDFileFormat::DefineFormat() {
    FName = "Photoshop Image";
    AddMasks("*.psd,*.pdd");
}

}  // namespace Kovrel
