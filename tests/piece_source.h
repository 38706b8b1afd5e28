#pragma once

#include "byte_source.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Hands out its pieces one per read, as a pipe or a terminal hands input
// over, then reports the end once; asked again after that, it hands out
// `after_end`, as a terminal does when the person types on after Ctrl-D.
class PieceSource : public ByteSource
{
  public:
    explicit PieceSource(std::vector<std::string> pieces, std::string after_end = "")
        : pieces_(std::move(pieces)), after_end_(std::move(after_end))
    {
    }

    Chunk read(char* buffer, std::size_t capacity) override
    {
        ++reads;
        std::string& piece = next_ < pieces_.size() ? pieces_[next_]
                             : ended_               ? after_end_
                                                    : nothing_;
        ended_ = ended_ || next_ >= pieces_.size();
        const std::size_t size = std::min(piece.size(), capacity);
        piece.copy(buffer, size);
        piece.erase(0, size);
        if (piece.empty() && next_ < pieces_.size()) {
            ++next_;
        }
        return {size, 0};
    }

    std::size_t reads = 0;

  private:
    std::vector<std::string> pieces_;
    std::string after_end_;
    std::string nothing_;
    std::size_t next_ = 0;
    bool ended_ = false;
};

// `input` cut into pieces of the given sizes in turn; whole when `sizes` is
// empty.
inline std::vector<std::string> cut(std::string_view input, const std::vector<std::size_t>& sizes)
{
    std::vector<std::string> pieces;
    for (std::size_t i = 0; !input.empty(); ++i) {
        const std::size_t size =
            sizes.empty() ? input.size() : std::max<std::size_t>(1, sizes[i % sizes.size()]);
        pieces.emplace_back(input.substr(0, std::min(size, input.size())));
        input.remove_prefix(pieces.back().size());
    }
    return pieces;
}
