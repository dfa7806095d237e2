// Replays every input kept in fuzz/regressions/<target>/ through the same entry
// that libFuzzer drives: each is an input that once crashed or broke a property,
// and must now pass (the entries abort on a broken property).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/targets/debug_quote.hpp"
#include "../../fuzz/targets/gpkg_envelope.hpp"
#include "../../fuzz/targets/las_header.hpp"
#include "../../fuzz/targets/laz_chunk.hpp"
#include "../../fuzz/targets/laz_file.hpp"

namespace fs = std::filesystem;

namespace {

// Pairs a folder name under fuzz/regressions with the function that takes one input. The name also
// becomes the test's suffix through the instantiation's name generator.
struct Target {
    const char* name;
    int (*entry)(const uint8_t*, size_t);
};

class FuzzRegression : public testing::TestWithParam<Target> {};

TEST_P(FuzzRegression, KeptInputsPass) {
    // VANTREL_SOURCE_DIR is a build-time definition, so the inputs are read from the source tree
    // and not from the build folder.
    const fs::path folder = fs::path(VANTREL_SOURCE_DIR) / "fuzz" / "regressions" / GetParam().name;
    std::vector<fs::path> inputs;
    if (fs::is_directory(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            // Subfolders and other non-regular entries are left out.
            if (entry.is_regular_file()) inputs.push_back(entry.path());
        }
    }
    // A target with no folder, or with an empty one, is reported as skipped rather than passed.
    if (inputs.empty()) GTEST_SKIP() << "no kept inputs in " << folder;
    // directory_iterator gives no order, so sorting keeps the files in the same sequence on every
    // run.
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        std::ifstream in(input, std::ios::binary);
        // Reads the whole file as raw bytes. An empty file gives an empty vector, passed as size
        // 0.
        const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        // An entry returns 0 for an input it handled.
        EXPECT_EQ(GetParam().entry(bytes.data(), bytes.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegression,
                         testing::Values(Target{"las_header", vantrel::fuzz::las_header_one_input},
                                         Target{"laz_file", vantrel::fuzz::laz_file_one_input},
                                         Target{"laz_chunk", vantrel::fuzz::laz_chunk_one_input},
                                         Target{"gpkg_envelope", vantrel::fuzz::gpkg_envelope_one_input},
                                         Target{"debug_quote", vantrel::fuzz::debug_quote_one_input}),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
