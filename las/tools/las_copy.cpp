// las_copy IN OUT: reads IN whole and writes OUT (LAS or LAZ by its name) with IN's
// header through the writer. On failure prints the error text and exits 1.
#include <cstdio>

#include "las/reader.hpp"
#include "las/writer.hpp"

namespace {
int failure(const las::Error& error) {
    // fwrite, not %s: a message may hold NUL bytes from a VLR text.
    std::fwrite(error.message.data(), 1, error.message.size(), stderr);
    std::fputc('\n', stderr);
    return 1;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: las_copy IN OUT\n");
        return 1;
    }
    auto reader = las::Reader::open(argv[1]);
    if (!reader) return failure(reader.error());
    auto records = reader->read_all();
    if (!records) return failure(records.error());
    auto writer = las::Writer::create(argv[2], reader->header());
    if (!writer) return failure(writer.error());
    if (auto written = writer->write(*records); !written) return failure(written.error());
    if (auto closed = writer->close(); !closed) return failure(closed.error());
    return 0;
}
