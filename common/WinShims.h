#pragma once
// The few Windows functions that code shared with the maker's other products calls.

#include "common/AtlString.h"

constexpr unsigned int CP_UTF8 = 65001;

// Windows semantics: a source length of -1 means NUL-terminated (the NUL is converted too);
// a destination size of 0 asks for the number of wide characters needed. Invalid UTF-8
// becomes U+FFFD. Only CP_UTF8 is supported; other code pages and errors give 0.
int MultiByteToWideChar(unsigned int codePage, unsigned long flags, const char* source, int sourceLength,
                        wchar_t* target, int targetSize);

// Convenience: the whole of a UTF-8 text as a wide string.
CAtlString Utf8ToWide(const char* source, int sourceLength = -1);
