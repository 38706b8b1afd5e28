#include "report.h"

#include <cstring>

Report::Report(OutputWriter& output) : output_(output)
{
    std::memset(text_, 0, sizeof text_);
    std::memcpy(text_, kMatch, kPrefix);
    text_[kPrefix] = '0';
    text_[kPrefix + 1] = '\n';
}

void Report::match(std::size_t position)
{
    const std::size_t distance = position - position_;
    position_ = position;
    // Most often only the last two digits change, with no carry out of them.
    char* const low = text_ + kPrefix + digits_ - 2;
    const std::size_t pair = digits_ >= 2 ? static_cast<std::size_t>(low[0] - '0') * 10 +
                                                static_cast<std::size_t>(low[1] - '0') + distance
                                          : 100;
    if (pair < 100) {
        low[0] = static_cast<char>('0' + pair / 10);
        low[1] = static_cast<char>('0' + pair % 10);
    } else {
        advance(distance);
    }
    const std::size_t size = kPrefix + digits_ + 1;
    if (char* at = output_.space_for(sizeof text_)) {
        std::memcpy(at, text_, sizeof text_);
        output_.added(size);
    } else {
        output_.line({text_, size - 1});
    }
    found_ = true;
}

void Report::finish()
{
    if (!found_) {
        output_.line("Not found!");
    }
}

// Matches come in ascending order, so moving the number on by the distance
// to the next match touches only its last digits, two at a time, where
// formatting it anew each time would cost more than finding the match.
void Report::advance(std::size_t distance)
{
    std::size_t carry = distance;
    std::size_t undone = digits_; // the digits not yet added to, from the left
    while (carry != 0) {
        if (undone == 0) {
            grow();
            undone = 1;
        }
        char* const digit = text_ + kPrefix;
        if (undone >= 2) {
            unsigned pair = static_cast<unsigned>(digit[undone - 2] - '0') * 10 +
                            static_cast<unsigned>(digit[undone - 1] - '0') +
                            static_cast<unsigned>(carry % 100);
            carry /= 100;
            if (pair >= 100) {
                pair -= 100;
                ++carry;
            }
            digit[undone - 2] = static_cast<char>('0' + pair / 10);
            digit[undone - 1] = static_cast<char>('0' + pair % 10);
            undone -= 2;
        } else {
            unsigned value =
                static_cast<unsigned>(digit[0] - '0') + static_cast<unsigned>(carry % 10);
            carry /= 10;
            if (value >= 10) {
                value -= 10;
                ++carry;
            }
            digit[0] = static_cast<char>('0' + value);
            undone = 0;
        }
    }
}

// Widens the number by one leading digit, a zero.
void Report::grow()
{
    std::memmove(text_ + kPrefix + 1, text_ + kPrefix, digits_ + 1);
    text_[kPrefix] = '0';
    ++digits_;
}

void report_positions(const char* sequence, std::size_t count, char target, OutputWriter& output)
{
    Report report(output);
    const char* const end = sequence + count;
    for (const char* at = sequence;
         at != end && (at = static_cast<const char*>(std::memchr(at, target, end - at))); ++at) {
        report.match(static_cast<std::size_t>(at - sequence));
    }
    report.finish();
}
