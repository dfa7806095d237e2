#pragma once
// The median of the last five values, kept sorted incrementally. It alternates
// between replacing from the top and from the bottom so that old values age out.
#include <cstdint>

namespace las::laz::pointwise {

class StreamingMedian5 {
public:
    int32_t get() const noexcept { return values_[2]; }

    void add(int32_t v) {
        int32_t* s = values_;
        if (high_) {
            if (v < s[2]) {
                s[4] = s[3];
                s[3] = s[2];
                if (v < s[0]) {
                    s[2] = s[1];
                    s[1] = s[0];
                    s[0] = v;
                } else if (v < s[1]) {
                    s[2] = s[1];
                    s[1] = v;
                } else {
                    s[2] = v;
                }
            } else {
                if (v < s[3]) {
                    s[4] = s[3];
                    s[3] = v;
                } else {
                    s[4] = v;
                }
                high_ = false;
            }
        } else {
            if (s[2] < v) {
                s[0] = s[1];
                s[1] = s[2];
                if (s[4] < v) {
                    s[2] = s[3];
                    s[3] = s[4];
                    s[4] = v;
                } else if (s[3] < v) {
                    s[2] = s[3];
                    s[3] = v;
                } else {
                    s[2] = v;
                }
            } else {
                if (s[1] < v) {
                    s[0] = s[1];
                    s[1] = v;
                } else {
                    s[0] = v;
                }
                high_ = true;
            }
        }
    }

private:
    int32_t values_[5] = {0, 0, 0, 0, 0};
    bool high_ = true;
};

}  // namespace las::laz::pointwise
