// Truevision Targa files (*.tga).
//
// Not built yet: the handler is registered so that the order of the registry is fixed from the
// start. It recognises no data and cannot save, so a file of this format is an
// "Unsupported image file" on loading and saving to it fails, as for an unknown extension.
#pragma once

#include "imaging/ImagingFileFormat.h"

namespace Kovrel {

class TTargaFileFormat : public TImageFileFormat {
public:
    using TImageFileFormat::TImageFileFormat;

protected:
    void DefineFormat() override;
};

}  // namespace Kovrel
