#pragma once

#include "byte_source.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Hands out `input` a chunk per read, as a pipe or a terminal hands input
// over, in chunks of the given sizes in turn (whole when `sizes` is empty),
// then reports the end once; asked again after that, it hands out
// `after_end`, as a terminal does when the person types on after Ctrl-D.
class ChunkedSource : public ByteSource
{
  public:
    explicit ChunkedSource(std::string_view input, std::vector<std::size_t> sizes = {},
                           std::string after_end = "")
        : input_(input), sizes_(std::move(sizes)), after_end_(std::move(after_end))
    {
        if (sizes_.empty()) {
            sizes_.push_back(input_.size());
        }
    }

    Chunk read(char* buffer, std::size_t capacity) override
    {
        ++reads;
        if (at_ == input_.size()) {
            const std::size_t size = ended_ ? std::min(after_end_.size(), capacity) : 0;
            after_end_.copy(buffer, size);
            after_end_.erase(0, size);
            ended_ = true;
            return {size, 0};
        }
        if (left_in_chunk_ == 0) {
            // A read of nothing would be the end: a chunk has a byte at least.
            left_in_chunk_ = std::max<std::size_t>(1, sizes_[next_chunk_++ % sizes_.size()]);
        }
        const std::size_t size = std::min({left_in_chunk_, capacity, input_.size() - at_});
        input_.copy(buffer, size, at_);
        at_ += size;
        left_in_chunk_ -= size;
        return {size, 0};
    }

    std::size_t reads = 0;

  private:
    std::string input_;
    std::vector<std::size_t> sizes_;
    std::string after_end_;
    std::size_t at_ = 0;
    std::size_t next_chunk_ = 0;
    std::size_t left_in_chunk_ = 0;
    bool ended_ = false;
};
