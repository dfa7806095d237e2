#include "error.hpp"

#include <cstddef>
#include <iterator>
#include <utility>

#include "debug_format.hpp"

namespace vantrel::core {

Error Error::geo_package_open(std::string message) {
    return Error(std::in_place_index<0>, Text{std::move(message)});
}
Error Error::tile_query(std::string message) {
    return Error(std::in_place_index<1>, Text{std::move(message)});
}
Error Error::invalid_geometry(std::string message) {
    return Error(std::in_place_index<2>, Text{std::move(message)});
}
Error Error::point_cloud_io(las::Error error) {
    return Error(std::in_place_index<3>, std::move(error));
}
Error Error::no_tiles_found() {
    return Error(std::in_place_index<4>, NoPayload{});
}
Error Error::output_error(std::string message) {
    return Error(std::in_place_index<5>, Text{std::move(message)});
}
Error Error::io(std::error_code error) {
    return Error(std::in_place_index<6>, error);
}
Error Error::invalid_filter(std::string message) {
    return Error(std::in_place_index<7>, Text{std::move(message)});
}
Error Error::cancelled() { return Error(std::in_place_index<8>, NoPayload{}); }
Error Error::invalid_settings(std::string message) {
    return Error(std::in_place_index<9>, Text{std::move(message)});
}
Error Error::index_write(std::string message) {
    return Error(std::in_place_index<10>, Text{std::move(message)});
}

namespace {

// Every kind with its name and its display prefix, in the order of Kind.
struct KindText {
    Error::Kind kind;
    const char* name;
    const char* prefix;
};
constexpr KindText kKindTexts[] = {
    {Error::Kind::GeoPackageOpen, "GeoPackageOpen", "Failed to open GeoPackage: "},
    {Error::Kind::TileQuery, "TileQuery", "Failed to query tiles: "},
    {Error::Kind::InvalidGeometry, "InvalidGeometry", "Invalid geometry in tile index: "},
    {Error::Kind::PointCloudIO, "PointCloudIO", "LAS/LAZ file error: "},
    {Error::Kind::NoTilesFound, "NoTilesFound", "No tiles found intersecting the extraction geometry"},
    {Error::Kind::OutputError, "OutputError", "Output file error: "},
    {Error::Kind::Io, "Io", "I/O error: "},
    {Error::Kind::InvalidFilter, "InvalidFilter", "Invalid filter: "},
    {Error::Kind::Cancelled, "Cancelled", "Extraction cancelled"},
    {Error::Kind::InvalidSettings, "InvalidSettings", "Invalid settings: "},
    {Error::Kind::IndexWrite, "IndexWrite", "Failed to write tile index: "},
};
static_assert(std::size(kKindTexts) == static_cast<std::size_t>(Error::Kind::IndexWrite) + 1);

constexpr bool in_kind_order() {
    for (std::size_t i = 0; i < std::size(kKindTexts); ++i) {
        if (static_cast<std::size_t>(kKindTexts[i].kind) != i) return false;
    }
    return true;
}
static_assert(in_kind_order(), "kKindTexts follows Kind");

const KindText& texts_of(Error::Kind kind) { return kKindTexts[static_cast<std::size_t>(kind)]; }
const char* variant_name(Error::Kind kind) { return texts_of(kind).name; }
const char* display_prefix(Error::Kind kind) { return texts_of(kind).prefix; }

const char* las_kind_name(las::ErrorKind kind) {
    switch (kind) {
        case las::ErrorKind::Io: return "Io";
        case las::ErrorKind::UnexpectedEof: return "UnexpectedEof";
        case las::ErrorKind::WriteZero: return "WriteZero";
        case las::ErrorKind::Format: return "Format";
        case las::ErrorKind::Header: return "Header";
        case las::ErrorKind::Laszip: return "Laszip";
        case las::ErrorKind::Point: return "Point";
        case las::ErrorKind::Closed: return "Closed";
        case las::ErrorKind::Remote: return "Remote";
    }
    return "";
}

}  // namespace

const std::string* Error::text_payload() const {
    switch (payload_.index()) {
        case 0: return &std::get<0>(payload_).value;
        case 1: return &std::get<1>(payload_).value;
        case 2: return &std::get<2>(payload_).value;
        case 5: return &std::get<5>(payload_).value;
        case 7: return &std::get<7>(payload_).value;
        case 9: return &std::get<9>(payload_).value;
        case 10: return &std::get<10>(payload_).value;
        default: return nullptr;
    }
}

std::string Error::to_string() const {
    std::string text = display_prefix(kind());
    if (const std::string* message = text_payload()) {
        text += *message;
    } else if (const auto* error = std::get_if<3>(&payload_)) {
        text += error->message;
    } else if (const auto* error = std::get_if<6>(&payload_)) {
        text += error->message() + " (os error " + std::to_string(error->value()) + ")";
    }
    return text;
}

std::string Error::debug_string() const {
    std::string name = variant_name(kind());
    if (const std::string* message = text_payload()) return name + "(" + debug_quote(*message) + ")";
    if (const auto* error = std::get_if<3>(&payload_)) {
        return name + "(" + las_kind_name(error->kind) + "(" + debug_quote(error->message) + "))";
    }
    if (const auto* error = std::get_if<6>(&payload_)) {
        return name + "(Os { code: " + std::to_string(error->value()) +
               ", message: " + debug_quote(error->message()) + " })";
    }
    return name;
}

std::optional<Error::Source> Error::source() const {
    if (payload_.index() == 3) return Source{&std::get<3>(payload_), nullptr};
    if (payload_.index() == 6) return Source{nullptr, &std::get<6>(payload_)};
    return std::nullopt;
}

}  // namespace vantrel::core
