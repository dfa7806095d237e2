#include "pipeline/output_stream.hpp"

#include <utility>

#include "pointcloud/output_header.hpp"
#include "pointcloud/reader.hpp"

namespace vantrel::core {

OutputStream::OutputStream(const TileInfo& first_tile, std::filesystem::path output_path)
    : first_tile_(first_tile), target_(std::move(output_path)) {}

Result<void> OutputStream::open_writer() {
    // The header comes from the tile even when its own read was skipped, and a tile
    // that could not be opened fails here.
    if (!first_header_) {
        Result<PointCloudReader> first = PointCloudReader::open(first_tile_.location);
        if (!first) return fail(std::move(first).error());
        first_header_.emplace(first->header());
    }
    Result<las::Header> header = derive_output_header(*first_header_);
    if (!header) return fail(std::move(header).error());
    Result<PointCloudWriter> writer = target_.create_writer(std::move(header).value());
    if (!writer) return fail(std::move(writer).error());
    if (Result<void> handed = writer->hand_chunks_to_caller(); !handed) return handed;
    output_format_ = writer->output_format();
    writer_.emplace(std::move(writer).value());
    return {};
}

void OutputStream::write(std::span<const las::PointRecords> batches, std::vector<OutputChunk>& ready) {
    for (const las::PointRecords& batch : batches) {
        points_kept_ += batch.size();
        if (write_failure_ || batch.empty()) continue;
        if (!writer_) {
            if (Result<void> opened = open_writer(); !opened) {
                write_failure_.emplace(std::move(opened).error());
                continue;
            }
        }
        if (Result<void> written = writer_->write_points(batch); !written) {
            write_failure_.emplace(std::move(written).error());
            continue;
        }
        while (std::optional<std::vector<uint8_t>> records = writer_->take_full_chunk()) {
            OutputChunk chunk;
            chunk.point_count = records->size() / output_format_->record_length();
            chunk.records = std::move(*records);
            ready.push_back(std::move(chunk));
        }
    }
}

void OutputStream::compress(OutputChunk& chunk) const {
    chunk.compressed.emplace(PointCloudWriter::compress_chunk(*output_format_, chunk.records));
    chunk.records = {};
}

void OutputStream::append(std::span<OutputChunk> chunks) {
    for (OutputChunk& chunk : chunks) {
        if (append_failure_) return;
        Result<std::vector<uint8_t>>& compressed = *chunk.compressed;
        if (!compressed) {
            append_failure_.emplace(std::move(compressed).error());
            return;
        }
        if (Result<void> appended = writer_->append_compressed_chunk(*compressed, chunk.point_count); !appended) {
            append_failure_.emplace(std::move(appended).error());
        }
    }
}

Result<void> OutputStream::finish() {
    std::optional<TileIndexError> failure = std::move(write_failure_);
    if (!failure) failure = std::move(append_failure_);
    if (!failure && writer_) {
        if (Result<void> closed = writer_->close(); !closed) failure.emplace(std::move(closed).error());
    }
    // A writer that failed is dropped before its file goes, as it always was.
    writer_.reset();
    if (failure) {
        target_.discard();
        return fail(std::move(*failure));
    }
    return target_.commit();
}

}  // namespace vantrel::core
