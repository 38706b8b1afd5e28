#pragma once

#include "byte_source.h"

// Standard input, a pipe, read ahead by a thread of its own; null when no
// thread could be had, and the plain reads serve then. Only for pipes: at a
// terminal a read ahead would take the key meant for the pause.
ByteSource* read_ahead_standard_input();
