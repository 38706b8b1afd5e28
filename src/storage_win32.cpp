#include "storage.h"

void prepare_storage(char*, std::size_t) {}
