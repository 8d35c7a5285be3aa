/*
 * Moves the bytes in first, then points the record at the block's own storage.
 */
#include "tests/support/MemoryIO.h"

#include <utility>

namespace Kovrel::Test {

TMemoryIOBlock::TMemoryIOBlock(std::vector<std::uint8_t> bytes) : FBytes(std::move(bytes)) {
    FRec.Data = FBytes.data();
    FRec.Position = 0;
    FRec.Size = static_cast<std::int32_t>(FBytes.size());
}

}  // namespace Kovrel::Test
