// The libFuzzer entry of one target: VANTREL_FUZZ_HEADER and VANTREL_FUZZ_FUNCTION
// name its header and function (fuzz/CMakeLists.txt sets them per target).
#include <cstddef>
#include <cstdint>

#include VANTREL_FUZZ_HEADER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vantrel::fuzz::VANTREL_FUZZ_FUNCTION(data, size);
}
