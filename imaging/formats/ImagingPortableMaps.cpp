#include "imaging/formats/ImagingPortableMaps.h"

namespace Kovrel {

void TPBMFileFormat::DefineFormat() {
    FName = "Portable Bit Map";
    AddMasks("*.pbm");
}

void TPGMFileFormat::DefineFormat() {
    FName = "Portable Gray Map";
    AddMasks("*.pgm");
}

void TPPMFileFormat::DefineFormat() {
    FName = "Portable Pixel Map";
    AddMasks("*.ppm");
}

void TPAMFileFormat::DefineFormat() {
    FName = "Portable Arbitrary Map";
    AddMasks("*.pam");
}

void TPFMFileFormat::DefineFormat() {
    FName = "Portable Float Map";
    AddMasks("*.pfm");
}

}  // namespace Kovrel
