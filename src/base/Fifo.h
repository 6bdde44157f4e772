// A first-in first-out queue that keeps its storage between batches, so that a
// batch allocates nothing once the queue has grown to the batch's size.
//
// Growth is separate from pushing: makeRoom() is the only member that
// allocates, and reports failure instead of throwing, so a caller reserves
// room in every queue it will touch before it changes any of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Korvane::Ravlon::detail {

template <class T>
class Fifo {
public:
    // Room for `more` pushes without allocating; false when memory ran out.
    bool makeRoom(std::size_t more) noexcept {
        if (items_.capacity() - items_.size() >= more) return true;
        try {
            items_.reserve(std::max(items_.size() + more, 2 * items_.capacity()));
            return true;
        } catch (...) {
            return false;
        }
    }

    // Appends within the room made before (pushing beyond it may allocate).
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
