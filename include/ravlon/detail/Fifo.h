// A first-in first-out queue that keeps its storage between batches, so that a
// batch allocates nothing once the queue has grown to the batch's size.
#pragma once

#include <cstddef>
#include <vector>

namespace Korvane::Ravlon::detail {

template <class T>
class Fifo {
public:
    void push(const T& value) { items_.push_back(value); }

    // Removes and returns the front entry; the queue must not be empty.
    T pop() {
        T value = items_[head_++];
        if (head_ == items_.size()) clear();
        return value;
    }

    const T& front() const { return items_[head_]; }
    // Entry i counted from the front; i < size().
    const T& operator[](std::size_t i) const { return items_[head_ + i]; }
    std::size_t size() const noexcept { return items_.size() - head_; }
    bool empty() const noexcept { return size() == 0; }

    void clear() noexcept {
        items_.clear();
        head_ = 0;
    }

private:
    std::vector<T> items_;
    std::size_t head_ = 0;
};

}  // namespace Korvane::Ravlon::detail
