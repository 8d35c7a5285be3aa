#include "imaging/formats/ImagingRadiance.h"

namespace Kovrel {

void THdrFileFormat::DefineFormat() {
    FName = "Radiance HDR/RGBE";
    AddMasks("*.hdr");
}

}  // namespace Kovrel
