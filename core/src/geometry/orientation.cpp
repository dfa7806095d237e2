#include "geometry/orientation.hpp"

#include <array>
#include <cmath>
#include <cstddef>

namespace vantrel::core::orientation_detail {

namespace {

// A sum of doubles held exactly as non-overlapping components of increasing
// magnitude, zeros dropped; its sign is the sign of its largest component.
// Twelve terms make at most twelve components.
class ExactSum {
public:
    // Adds `term` without rounding: each step splits a sum into its rounded value and
    // the exact error of that rounding (Knuth's two-sum).
    void add(double term) noexcept {
        double running = term;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < size_; ++i) {
            const double sum = running + parts_[i];
            const double virtual_part = sum - running;
            const double virtual_running = sum - virtual_part;
            const double error = (running - virtual_running) + (parts_[i] - virtual_part);
            if (error != 0.0) parts_[kept++] = error;
            running = sum;
        }
        if (running != 0.0) parts_[kept++] = running;
        size_ = kept;
    }

    // The product a·b added exactly as its rounded value and its error (from fma).
    void add_product(double a, double b) noexcept {
        const double product = a * b;
        add(std::fma(a, b, -product));
        add(product);
    }

    int sign() const noexcept {
        if (size_ == 0) return 0;
        return parts_[size_ - 1] > 0.0 ? 1 : -1;
    }

private:
    std::array<double, 12> parts_{};
    std::size_t size_ = 0;
};

}  // namespace

int exact_orientation(double ax, double ay, double bx, double by, double cx, double cy) noexcept {
    // (a - c) × (b - c) expanded into six products of the coordinates themselves, so
    // that no difference is rounded.
    ExactSum sum;
    sum.add_product(ax, by);
    sum.add_product(-ax, cy);
    sum.add_product(-cx, by);
    sum.add_product(-ay, bx);
    sum.add_product(ay, cx);
    sum.add_product(cy, bx);
    return sum.sign();
}

}  // namespace vantrel::core::orientation_detail
