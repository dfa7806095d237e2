#include "record_convert.hpp"

#include <cstring>

namespace las::record {

Converter::Converter(const PointFormat& from, const Transforms& from_transforms, const PointFormat& to,
                     const Transforms& to_transforms, const Version& version)
    : from_(layout_of(from)),
      to_(layout_of(to)),
      from_transforms_(from_transforms),
      to_transforms_(to_transforms),
      version_(version),
      copy_(from.same_layout(to) && from_transforms == to_transforms) {}

Converter::Outcome Converter::convert(std::span<const uint8_t> from, uint8_t* out) const {
    const size_t count = from.size() / from_.length;
    if (copy_) {
        std::memcpy(out, from.data(), from.size());
        return {count, std::nullopt};
    }
    Fields fields;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* source = from.data() + i * from_.length;
        uint8_t* target = out + i * to_.length;
        decode(source, from_, from_transforms_, fields);
        if (auto stored = encode(fields, to_, to_transforms_, version_, target); !stored) {
            return {i, std::move(stored).error()};
        }
        std::memcpy(target + to_.extra_bytes, source + from_.extra_bytes, to_.extra_count);
    }
    return {count, std::nullopt};
}

}  // namespace las::record
