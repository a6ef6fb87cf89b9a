// The input iterator shared by the file system's listing ranges: any range
// with Current(), AtEnd() and Advance() can be walked with a range-for.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>

namespace FS {

template <typename Range>
class RangeIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;

    RangeIterator() = default;
    explicit RangeIterator(Range* range) : range_(range) {}
    const std::string& operator*() const { return range_->Current(); }
    const std::string* operator->() const { return &range_->Current(); }
    // Throws the range's error, if its Advance does.
    RangeIterator& operator++() {
        range_->Advance();
        return *this;
    }
    bool operator==(const RangeIterator& other) const { return Done() == other.Done(); }
    bool operator!=(const RangeIterator& other) const { return !(*this == other); }

private:
    bool Done() const { return !range_ || range_->AtEnd(); }
    Range* range_ = nullptr;
};

} // namespace FS
