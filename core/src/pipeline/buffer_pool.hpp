#pragma once
// Scratch buffers for decoded chunks, reused across the chunks of an extraction so
// the records of a chunk land in memory that is already mapped. At most one buffer
// per chunk in flight exists, so peak memory follows the pool's concurrency.
#include <cstdint>
#include <mutex>
#include <vector>

namespace vantrel::core {

class BufferPool {
public:
    // A buffer on loan; it returns to the pool when the loan ends.
    class Loan {
    public:
        Loan(BufferPool& pool, std::vector<uint8_t> buffer) : pool_(&pool), buffer_(std::move(buffer)) {}
        Loan(const Loan&) = delete;
        Loan& operator=(const Loan&) = delete;
        ~Loan() { pool_->give_back(std::move(buffer_)); }
        std::vector<uint8_t>& operator*() noexcept { return buffer_; }

    private:
        BufferPool* pool_;
        std::vector<uint8_t> buffer_;
    };

    Loan take() {
        std::lock_guard lock(mutex_);
        if (free_.empty()) return Loan(*this, {});
        std::vector<uint8_t> buffer = std::move(free_.back());
        free_.pop_back();
        return Loan(*this, std::move(buffer));
    }

private:
    void give_back(std::vector<uint8_t> buffer) {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(buffer));
    }

    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> free_;
};

}  // namespace vantrel::core
