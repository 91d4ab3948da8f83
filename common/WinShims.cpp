/*
 * Converts UTF-8 to wide characters through ICU, going UTF-8 to UTF-16 to UTF-32 with U+FFFD for
 * bad input, behind a Windows-style call and a string wrapper. Utf8ToWide calls
 * MultiByteToWideChar twice, once with size 0 for the count and once to fill exactly that many,
 * and each call decodes the source afresh.
 */
#include "common/WinShims.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstring>
#include <vector>

namespace {

// UTF-8 → UTF-32 through ICU; false on an ICU failure.
bool decode(const char* source, int length, std::vector<UChar32>& out)
{
    // Each ICU step runs twice. A preflight with no buffer reports the needed length, where
    // U_BUFFER_OVERFLOW_ERROR is the expected result and only other failures end the call. A
    // second pass then fills a buffer one larger, so ICU has room for a terminating zero that the
    // final resize drops.
    UErrorCode err = U_ZERO_ERROR;
    int32_t utf16Length = 0;
    int32_t subs = 0;
    u_strFromUTF8WithSub(nullptr, 0, &utf16Length, source, length, 0xFFFD, &subs, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err))
        return false;
    std::vector<UChar> utf16(size_t(utf16Length) + 1);
    err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(utf16.data(), int32_t(utf16.size()), &utf16Length, source, length, 0xFFFD, &subs, &err);
    if (U_FAILURE(err))
        return false;
    int32_t utf32Length = 0;
    err = U_ZERO_ERROR;
    u_strToUTF32WithSub(nullptr, 0, &utf32Length, utf16.data(), utf16Length, 0xFFFD, &subs, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err))
        return false;
    out.assign(size_t(utf32Length) + 1, 0);
    err = U_ZERO_ERROR;
    u_strToUTF32WithSub(out.data(), int32_t(out.size()), &utf32Length, utf16.data(), utf16Length, 0xFFFD, &subs, &err);
    if (U_FAILURE(err))
        return false;
    out.resize(size_t(utf32Length));
    return true;
}

} // namespace

int MultiByteToWideChar(unsigned int codePage, unsigned long /*flags*/, const char* source, int sourceLength,
                        wchar_t* target, int targetSize)
{
    if (codePage != CP_UTF8 || !source || sourceLength < -1 || targetSize < 0)
        return 0;
    // With -1 the NUL is counted and converted, so "ab" gives length 3 and three wide characters,
    // the last being 0.
    const int length = sourceLength == -1 ? int(std::strlen(source)) + 1 : sourceLength;
    std::vector<UChar32> chars;
    if (length > 0 && !decode(source, length, chars))
        return 0;
    const int needed = int(chars.size());
    if (targetSize == 0)
        return needed;
    if (!target || targetSize < needed)
        return 0;
    for (int i = 0; i < needed; ++i)
        target[i] = wchar_t(chars[size_t(i)]);
    return needed;
}

CAtlString Utf8ToWide(const char* source, int sourceLength)
{
    if (!source)
        return CAtlString();
    // The length passed on excludes the NUL, so the result holds no terminator, and empty text
    // returns before any conversion.
    const int length = sourceLength < 0 ? int(std::strlen(source)) : sourceLength;
    if (length == 0)
        return CAtlString();
    const int needed = MultiByteToWideChar(CP_UTF8, 0, source, length, nullptr, 0);
    std::wstring out(size_t(needed), L'\0');
    if (needed == 0 || MultiByteToWideChar(CP_UTF8, 0, source, length, out.data(), needed) != needed)
        return CAtlString();
    return CAtlString(std::move(out));
}
