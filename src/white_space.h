#pragma once

// White space as the classic locale classes it: blank, \t, \n, \v, \f, \r.
//
// `static` on purpose: the kernels are compiled with different instruction
// sets, and a shared inline function would let the linker keep one file's
// copy for all of them.
static constexpr bool is_white_space(char c)
{
    return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}
