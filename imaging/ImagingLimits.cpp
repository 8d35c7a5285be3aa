#include "imaging/ImagingLimits.h"

#include "imaging/Imaging.h"

namespace Kovrel {

TImagingLimits& ImagingLimits() {
    static TImagingLimits limits;
    return limits;
}

bool ClaimedDataFits(std::int64_t imageBytes, std::int64_t bytesLeft, std::int64_t maxExpansion) {
    if (imageBytes <= ImagingLimits().ClaimAllowance) return true;
    bytesLeft = std::max<std::int64_t>(bytesLeft, 0);
    maxExpansion = std::max<std::int64_t>(maxExpansion, 1);
    // Divided rather than multiplied: a claim of any size cannot overflow. The slack of one
    // expansion step below the exact bound keeps the rule the BMP reader always had.
    return imageBytes / maxExpansion <= bytesLeft;
}

void CheckClaimedData(const char* format, std::int64_t width, std::int64_t height,
                      std::int64_t imageBytes, std::int64_t bytesLeft, std::int64_t maxExpansion) {
    if (!ClaimedDataFits(imageBytes, bytesLeft, maxExpansion))
        RaiseImaging("%s image of %lld x %lld pixels needs far more data than the file holds.",
                     format, static_cast<long long>(width), static_cast<long long>(height));
}

}  // namespace Kovrel
