#include "imaging/formats/ImagingPcx.h"

namespace Kovrel {

void TPCXFileFormat::DefineFormat() {
    FName = "ZSoft Paintbrush Image";
    AddMasks("*.pcx");
}

}  // namespace Kovrel
