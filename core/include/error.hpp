#pragma once
// core::Error: the one failure type of the core, each kind saying what happened, and
// ExtractionStats, the record a successful extraction returns.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "las/error.hpp"
#include "las/expected.hpp"

namespace vantrel::core {

class Error {
public:
    enum class Kind {
        GeoPackageOpen,
        TileQuery,
        InvalidGeometry,
        PointCloudIO,
        NoTilesFound,
        OutputError,
        Io,
        InvalidFilter,
        Cancelled,
        InvalidSettings,
        IndexWrite,
    };

    static Error geo_package_open(std::string message);
    static Error tile_query(std::string message);
    static Error invalid_geometry(std::string message);
    static Error point_cloud_io(las::Error error);
    static Error no_tiles_found();
    static Error output_error(std::string message);
    static Error io(std::error_code error);
    // An attribute filter that a selected tile cannot answer (e.g. GPS times in a
    // format without them).
    static Error invalid_filter(std::string message);
    // The caller's cancel flag stopped the extraction.
    static Error cancelled();
    // The process's settings (an environment variable such as VANTREL_THREADS) are
    // unusable, whatever the extraction asked for.
    static Error invalid_settings(std::string message);
    // Writing a tile index failed: SQLite's message, or why an index was refused.
    static Error index_write(std::string message);

    Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }

    // The text users see, e.g. "Failed to query tiles: No feature tables found".
    std::string to_string() const;
    // The variant name and the payload's debug form, e.g. TileQuery("...").
    std::string debug_string() const;

    // The underlying failure, for PointCloudIO and Io only.
    struct Source {
        const las::Error* point_cloud = nullptr;
        const std::error_code* io = nullptr;
    };
    std::optional<Source> source() const;

private:
    struct Text { std::string value; };
    struct NoPayload {};
    // Alternatives in the order of Kind.
    using Payload = std::variant<Text, Text, Text, las::Error, NoPayload, Text, std::error_code, Text, NoPayload, Text, Text>;
    // Built in place: moving a temporary Payload trips GCC 12's uninitialized-use
    // analysis in sanitizer builds.
    template <size_t I, typename... Args>
    explicit Error(std::in_place_index_t<I> index, Args&&... args)
        : payload_(index, std::forward<Args>(args)...) {}
    const std::string* text_payload() const;
    Payload payload_;
};

template <typename T>
using Result = las::Expected<T, Error>;
using las::fail;

// A selected tile that could not be opened or read, and the warning that said so.
struct SkippedTile {
    std::string location;
    std::string message;
    friend bool operator==(const SkippedTile&, const SkippedTile&) = default;
};

struct ExtractionStats {
    std::size_t tiles_processed = 0;  // every selected tile, skipped ones included
    uint64_t points_read = 0;
    uint64_t points_written = 0;
    std::chrono::nanoseconds elapsed_time{0};
    std::vector<SkippedTile> skipped;  // in tile-list order
};

}  // namespace vantrel::core
