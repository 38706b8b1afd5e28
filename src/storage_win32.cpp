#include "storage.h"

Storage take_storage(std::size_t size)
{
    return Storage(static_cast<char*>(std::malloc(size)));
}

void prepare_storage(char*, std::size_t) {}
