/*
 * Reads a file through positioned reads and checksums the bytes a block at a time. The block
 * helpers share the workspace's one block, so each call overwrites what the last one left there.
 * Checksums are appended in file order, each taken with its offset, so a prefix read in pieces
 * adds up. The rest finds the target character from either end and tells whether the file changed
 * meanwhile.
 */
#include "file_walk.h"

#include "white_space.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace {

using Status = InputReader::Status;

} // namespace

Checksum checksum_of(ScanKernel scan, const FileWorkspace& work, const char* bytes,
                     std::size_t size, std::uint64_t offset)
{
    // White space as the target matches nothing, so the room of 0 positions is never needed, and
    // the largest count lets the scan run through all `size` bytes.
    return scan(bytes, size, offset, std::numeric_limits<std::size_t>::max(), kNothing, 0,
                work.positions, 0, work.key)
        .checksum;
}

ByteSource::Chunk FileFromStart::read(char* buffer, std::size_t capacity)
{
    // This must come before the read below, which may overwrite the same buffer. On the first call
    // there is no earlier chunk.
    if (last_size_ > 0) {
        before_.append(checksum_of(scan_, work_, last_, last_size_, offset_ - last_size_),
                       *work_.key);
    }
    const Chunk chunk = file_.read_at(offset_, buffer, capacity);
    offset_ += chunk.size;
    last_ = buffer;
    last_size_ = chunk.size;
    return chunk;
}

Checksum FileFromStart::checksum_to(std::uint64_t end) const
{
    // Works on a copy, so the running checksum stays as it was. With `offset_` 5000 and a last
    // chunk of 904 bytes, an `end` of 4100 adds the 4 bytes from 4096.
    Checksum checksum = before_;
    const std::uint64_t last_from = offset_ - last_size_;
    checksum.append(
        checksum_of(scan_, work_, last_, static_cast<std::size_t>(end - last_from), last_from),
        *work_.key);
    return checksum;
}

ByteSource::Chunk read_fully(FileSource& file, std::uint64_t offset, char* buffer,
                             std::size_t wanted)
{
    std::size_t got = 0;
    while (got < wanted) {
        const ByteSource::Chunk chunk = file.read_at(offset + got, buffer + got, wanted - got);
        if (chunk.error != 0) {
            // An error after some bytes is dropped here; a caller that reads on from there asks
            // for the failing place again.
            return {got, got == 0 ? chunk.error : 0};
        }
        if (chunk.size == 0) {
            break;
        }
        got += chunk.size;
    }
    return {got, 0};
}

ByteSource::Chunk read_block(FileSource& file, std::uint64_t offset, std::uint64_t limit,
                             const FileWorkspace& work)
{
    // `offset` must not exceed `limit`, or the unsigned difference wraps.
    return read_fully(
        file, offset, work.block,
        static_cast<std::size_t>(std::min<std::uint64_t>(work.block_size, limit - offset)));
}

char guess_target(FileSource& file, std::uint64_t size, const FileWorkspace& work)
{
    // No more than a block, so that one read reaches the end. An empty file, a failed read or a
    // blank tail gives '\0'.
    const std::uint64_t tail = std::min<std::uint64_t>({size, 4096, work.block_size});
    const ByteSource::Chunk chunk = read_block(file, size - tail, size, work);
    for (std::size_t i = chunk.error != 0 ? 0 : chunk.size; i > 0; --i) {
        if (!is_white_space(work.block[i - 1])) {
            return work.block[i - 1];
        }
    }
    return '\0';
}

Target read_target(FileSource& file, const FileWorkspace& work, std::uint64_t from)
{
    Target target;
    for (target.end = from;;) {
        target.stop = read_block(file, target.end, kNoLimit, work);
        if (target.stop.error != 0 || target.stop.size == 0) {
            return target;
        }
        const std::size_t blank = white_space_run(work.block, target.stop.size);
        // From 10, a block with two blanks before 'x' moves `end` to 12, then to 13, just past it.
        target.end += blank;
        if (blank != target.stop.size) {
            target.value = work.block[blank];
            ++target.end;
            return target;
        }
    }
}

bool cut_while_read(FileSource& file, std::uint64_t size_at_start, std::uint64_t end,
                    const FileWorkspace& work)
{
    // The probe overwrites the block's first byte; if it fails, it counts as no bytes there.
    return file.size() < size_at_start ||
           (end < size_at_start && read_fully(file, end, work.block, 1).size > 0);
}

bool changed_between(const FileRecord& before, const FileRecord& after)
{
    const auto same = [](const auto& one, const auto& other) {
        return std::equal(std::begin(one), std::end(one), std::begin(other));
    };
    return before.known != after.known || before.volume != after.volume ||
           !same(before.number, after.number) || before.size != after.size ||
           !same(before.written, after.written) ||
           (before.links == after.links && !same(before.status_changed, after.status_changed));
}

Prefix read_again_before(FileSource& file, ScanKernel scan, const FileWorkspace& work,
                         std::uint64_t end)
{
    Prefix prefix;
    for (std::uint64_t at = 0; at < end;) {
        const ByteSource::Chunk chunk = read_block(file, at, end, work);
        if (chunk.error != 0 || chunk.size == 0) {
            // Error 0 with `whole` false means that the file ended before `end`.
            prefix.error = chunk.error;
            prefix.whole = false;
            return prefix;
        }
        prefix.checksum.append(checksum_of(scan, work, work.block, chunk.size, at), *work.key);
        at += chunk.size;
    }
    return prefix;
}

Status status_of_read(int error)
{
    return error != 0 ? Status::read_error : Status::end_of_input;
}
