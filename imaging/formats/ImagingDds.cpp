#include "imaging/formats/ImagingDds.h"

namespace Kovrel {

void TDDSFileFormat::DefineFormat() {
    FName = "DirectDraw Surface";
    AddMasks("*.dds");
}

}  // namespace Kovrel
