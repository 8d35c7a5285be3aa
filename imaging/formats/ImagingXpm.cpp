#include "imaging/formats/ImagingXpm.h"

namespace Kovrel {

void TXPMFileFormat::DefineFormat() {
    FName = "X Window Pixmap";
    AddMasks("*.xpm");
}

}  // namespace Kovrel
