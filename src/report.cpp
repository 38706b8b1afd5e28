#include "report.h"

#include <cstring>

Report::Report(OutputWriter& output) : output_(output)
{
    std::memcpy(text_, kMatch, kPrefix);
    text_[kPrefix] = '0';
}

void Report::match(std::size_t position)
{
    advance(position - position_);
    position_ = position;
    output_.line({text_, kPrefix + digits_});
    found_ = true;
}

void Report::finish()
{
    if (!found_) {
        output_.line("Not found!");
    }
}

// Matches come in ascending order, so moving the number on by the distance
// to the next match touches only its last digit or two, where formatting it
// anew each time would cost more than finding the match.
void Report::advance(std::size_t distance)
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

// Makes room for one more leading digit, a zero.
void Report::grow()
{
    std::memmove(text_ + kPrefix + 1, text_ + kPrefix, digits_);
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
