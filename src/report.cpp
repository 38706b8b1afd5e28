#include "report.h"

#include <cstring>

namespace {

constexpr char kMatch[] = "the index is ";
constexpr char kNoMatch[] = "Not found!";

// The report line for the latest match, kept as text. Matches come in
// ascending order, so moving the number on by the distance to the next
// match touches only its last digit or two, where formatting it anew each
// time would cost more than finding the match.
class MatchLine
{
  public:
    MatchLine()
    {
        std::memcpy(text_, kMatch, kPrefix);
        text_[kPrefix] = '0';
    }

    void advance(std::size_t distance)
    {
        char* digit = text_ + kPrefix + digits_ - 1;
        while (distance > 0) {
            unsigned value = static_cast<unsigned>(*digit - '0') + distance % 10;
            distance /= 10;
            if (value >= 10) {
                value -= 10;
                ++distance;
            }
            *digit = static_cast<char>('0' + value);
            if (distance > 0 && digit == text_ + kPrefix) {
                grow();
                digit = text_ + kPrefix + 1;
            }
            --digit;
        }
    }

    std::string_view text() const { return {text_, kPrefix + digits_}; }

  private:
    // Makes room for one more leading digit, a zero.
    void grow()
    {
        std::memmove(text_ + kPrefix + 1, text_ + kPrefix, digits_);
        text_[kPrefix] = '0';
        ++digits_;
    }

    static constexpr std::size_t kPrefix = sizeof kMatch - 1;
    char text_[kPrefix + 24];
    std::size_t digits_ = 1;
};

} // namespace

void report_positions(const char* sequence, std::size_t count, char target, OutputWriter& output)
{
    MatchLine line;
    std::size_t position = 0;
    bool found = false;
    const char* const end = sequence + count;
    for (const char* at = sequence;
         at != end && (at = static_cast<const char*>(std::memchr(at, target, end - at))); ++at) {
        const std::size_t next = static_cast<std::size_t>(at - sequence);
        line.advance(next - position);
        position = next;
        output.line(line.text());
        found = true;
    }
    if (!found) {
        output.line(kNoMatch);
    }
}
