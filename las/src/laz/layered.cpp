// PLACEHOLDER until the layered codec lands: every call fails.
#include "laz/layered.hpp"

namespace las::laz {

Result<void> decode_layered_chunk(const std::vector<LazItem>&, const PointFormat&, std::span<const uint8_t>,
                                  uint64_t, std::span<uint8_t>) {
    return fail(Error{ErrorKind::Laszip, "laszip error: Compressor type 3 is not supported"});
}

Result<std::vector<uint8_t>> encode_layered_chunk(const PointFormat&, std::span<const uint8_t>) {
    return fail(Error{ErrorKind::Laszip, "laszip error: Compressor type 3 is not supported"});
}

}  // namespace las::laz
