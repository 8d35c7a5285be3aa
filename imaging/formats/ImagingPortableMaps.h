// The portable map family: PBM, PGM, PPM, PAM and PFM files.
//
// Not built yet: the handlers are registered so that the order of the registry is fixed from the
// start. They recognise no data and cannot save, so a file of this format is an
// "Unsupported image file" on loading and saving to it fails, as for an unknown extension.
#pragma once

#include "imaging/ImagingFileFormat.h"

namespace Kovrel {

class TPBMFileFormat : public TImageFileFormat {
public:
    using TImageFileFormat::TImageFileFormat;

protected:
    void DefineFormat() override;
};

class TPGMFileFormat : public TImageFileFormat {
public:
    using TImageFileFormat::TImageFileFormat;

protected:
    void DefineFormat() override;
};

class TPPMFileFormat : public TImageFileFormat {
public:
    using TImageFileFormat::TImageFileFormat;

protected:
    void DefineFormat() override;
};

class TPAMFileFormat : public TImageFileFormat {
public:
    using TImageFileFormat::TImageFileFormat;

protected:
    void DefineFormat() override;
};

class TPFMFileFormat : public TImageFileFormat {
public:
    using TImageFileFormat::TImageFileFormat;

protected:
    void DefineFormat() override;
};

}  // namespace Kovrel
