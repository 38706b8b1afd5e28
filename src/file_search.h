#pragma once

#include "byte_source.h"
#include "kernels.h"
#include "outcome.h"
#include "output_writer.h"

#include <cstddef>
#include <cstdint>

// The memory the file search works in, owned by the caller. Its size does
// not depend on the file's.
struct FileWorkspace
{
    char* block;
    std::size_t block_size;
    std::uint32_t* positions;
    std::size_t positions_capacity; // how many positions fit
};

// The same run as search_stream, with the same outcome and output byte for
// byte, but without storing the sequence: the file itself is the storage.
Outcome search_file(FileSource& file, OutputWriter& output, ScanKernel scan,
                    const FileWorkspace& work);
