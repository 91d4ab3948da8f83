/*
 * Implements the CAtlStringT methods for wide and narrow text over a std::basic_string member.
 * Narrow text is treated as UTF-8 whenever it passes through QString, which also supplies the
 * case-insensitive comparison and the case changes; the other methods work on code units directly.
 * Index-taking methods either throw std::out_of_range (GetAt, SetAt), clamp (Left, Right, Mid) or
 * return -1 (Find). The explicit instantiations at the end emit every method for both character
 * types.
 */
#include "common/AtlString.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <stdexcept>
#include <vector>

namespace {

// The six ASCII whitespace characters, tested directly so trimming does not depend on the C
// locale.
bool isBlank(wchar_t ch)
{
    return ch == L' ' || ch == L'\t' || ch == L'\n' || ch == L'\r' || ch == L'\v' || ch == L'\f';
}

bool isBlank(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

// The two vformat overloads let FormatV call one name for both character types.
int vformat(std::vector<wchar_t>& buf, const wchar_t* fmt, va_list args)
{
    return std::vswprintf(buf.data(), buf.size(), fmt, args);
}

int vformat(std::vector<char>& buf, const char* fmt, va_list args)
{
    return std::vsnprintf(buf.data(), buf.size(), fmt, args);
}

} // namespace

template <typename CharT>
QString CAtlStringT<CharT>::ToQString() const
{
    // Narrow text is decoded as UTF-8, wide text as UTF-32, since wchar_t is 4 bytes here.
    if constexpr (sizeof(CharT) == 1)
        return QString::fromUtf8(m_str.data(), qsizetype(m_str.size()));
    else
        return QString::fromStdWString(m_str);
}

template <typename CharT>
typename CAtlStringT<CharT>::StdString CAtlStringT<CharT>::fromQString(const QString& text)
{
    if constexpr (sizeof(CharT) == 1)
        return text.toStdString();
    else
        return text.toStdWString();
}

template <typename CharT>
CharT CAtlStringT<CharT>::GetAt(int index) const
{
    // The negative test comes first so the size_t conversion never sees a negative index.
    if (index < 0 || size_t(index) >= m_str.size())
        throw std::out_of_range("CAtlString index out of range");
    return m_str[size_t(index)];
}

template <typename CharT>
void CAtlStringT<CharT>::SetAt(int index, CharT ch)
{
    if (index < 0 || size_t(index) >= m_str.size())
        throw std::out_of_range("CAtlString index out of range");
    m_str[size_t(index)] = ch;
}

template <typename CharT>
int CAtlStringT<CharT>::Compare(PCXSTR text) const
{
    // std::string::compare returns any sign-carrying value; it is folded to exactly -1, 0 or 1.
    const int r = m_str.compare(text ? text : StdString());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

template <typename CharT>
int CAtlStringT<CharT>::CompareNoCase(PCXSTR text) const
{
    // Both sides go through QString, so narrow text is compared as decoded UTF-8, not byte by
    // byte.
    const int r = QString::compare(ToQString(), CAtlStringT(text).ToQString(), Qt::CaseInsensitive);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

template <typename CharT>
int CAtlStringT<CharT>::Find(CharT ch, int start) const
{
    // A start equal to the length is allowed and simply finds nothing; a start beyond it returns
    // -1 without searching.
    if (start < 0 || size_t(start) > m_str.size())
        return -1;
    const size_t pos = m_str.find(ch, size_t(start));
    return pos == StdString::npos ? -1 : int(pos);
}

template <typename CharT>
int CAtlStringT<CharT>::Find(PCXSTR sub, int start) const
{
    if (!sub || start < 0 || size_t(start) > m_str.size())
        return -1;
    const size_t pos = m_str.find(sub, size_t(start));
    return pos == StdString::npos ? -1 : int(pos);
}

template <typename CharT>
int CAtlStringT<CharT>::ReverseFind(CharT ch) const
{
    const size_t pos = m_str.rfind(ch);
    return pos == StdString::npos ? -1 : int(pos);
}

template <typename CharT>
CAtlStringT<CharT> CAtlStringT<CharT>::Left(int count) const
{
    // The count is clamped to 0..length, so Left(-1) is empty and Left(99) on "abc" is "abc".
    return CAtlStringT(m_str.substr(0, size_t(std::clamp(count, 0, GetLength()))));
}

template <typename CharT>
CAtlStringT<CharT> CAtlStringT<CharT>::Right(int count) const
{
    // Clamped the same way: Right(2) on "abcd" is "cd", Right(10) the whole text.
    const int n = std::clamp(count, 0, GetLength());
    return CAtlStringT(m_str.substr(size_t(GetLength() - n)));
}

template <typename CharT>
CAtlStringT<CharT> CAtlStringT<CharT>::Mid(int first) const
{
    return Mid(first, GetLength());
}

template <typename CharT>
CAtlStringT<CharT> CAtlStringT<CharT>::Mid(int first, int count) const
{
    // The start is clamped first and the count against what is left: on "abcd", Mid(2, 10) is "cd"
    // and Mid(-1, 2) is "ab".
    first = std::clamp(first, 0, GetLength());
    count = std::clamp(count, 0, GetLength() - first);
    return CAtlStringT(m_str.substr(size_t(first), size_t(count)));
}

template <typename CharT>
int CAtlStringT<CharT>::Replace(PCXSTR oldText, PCXSTR newText)
{
    const StdString from = oldText ? oldText : StdString();
    const StdString to = newText ? newText : StdString();
    // An empty old text would match at every position and never advance, so it is refused.
    if (from.empty())
        return 0;
    int count = 0;
    // The search resumes after the inserted text, so replacement text is never rescanned:
    // replacing "a" with "aa" in "aaa" makes 3 replacements and gives "aaaaaa".
    for (size_t pos = m_str.find(from); pos != StdString::npos; pos = m_str.find(from, pos + to.size())) {
        m_str.replace(pos, from.size(), to);
        ++count;
    }
    return count;
}

template <typename CharT>
int CAtlStringT<CharT>::Replace(CharT oldChar, CharT newChar)
{
    int count = 0;
    for (CharT& c : m_str) {
        if (c == oldChar) {
            c = newChar;
            ++count;
        }
    }
    return count;
}

template <typename CharT>
CAtlStringT<CharT>& CAtlStringT<CharT>::TrimLeft()
{
    size_t i = 0;
    while (i < m_str.size() && isBlank(m_str[i]))
        ++i;
    m_str.erase(0, i);
    return *this;
}

template <typename CharT>
CAtlStringT<CharT>& CAtlStringT<CharT>::TrimRight()
{
    size_t n = m_str.size();
    while (n > 0 && isBlank(m_str[n - 1]))
        --n;
    m_str.resize(n);
    return *this;
}

template <typename CharT>
CAtlStringT<CharT>& CAtlStringT<CharT>::Trim()
{
    // Trimming the right side first means the left erase moves fewer characters.
    return TrimRight().TrimLeft();
}

template <typename CharT>
CAtlStringT<CharT>& CAtlStringT<CharT>::Trim(CharT ch)
{
    // A text made only of ch becomes empty; with ch '*', "**ab*" becomes "ab".
    const size_t first = m_str.find_first_not_of(ch);
    if (first == StdString::npos) {
        m_str.clear();
        return *this;
    }
    m_str = m_str.substr(first, m_str.find_last_not_of(ch) - first + 1);
    return *this;
}

template <typename CharT>
CAtlStringT<CharT>& CAtlStringT<CharT>::MakeLower()
{
    // Case changes go through QString for Unicode rules, so the length in code units can change.
    m_str = fromQString(ToQString().toLower());
    return *this;
}

template <typename CharT>
CAtlStringT<CharT>& CAtlStringT<CharT>::MakeUpper()
{
    m_str = fromQString(ToQString().toUpper());
    return *this;
}

template <typename CharT>
void CAtlStringT<CharT>::FormatV(PCXSTR format, va_list args)
{
    m_str.clear();
    if (!format)
        return;
    // Starts at 256 code units and grows until the result fits together with its terminating null.
    std::vector<CharT> buf(256);
    for (;;) {
        // Each attempt consumes the argument list, so every try formats from a fresh copy.
        va_list copy;
        va_copy(copy, args);
        const int n = vformat(buf, format, copy);
        va_end(copy);
        // A result fits only when the returned length is below the buffer size; vsnprintf returns
        // the length it needed when the text is cut.
        if (n >= 0 && size_t(n) < buf.size()) {
            m_str.assign(buf.data(), size_t(n));
            return;
        }
        // vswprintf reports -1 both for a short buffer and for an encoding error; stop growing
        // at a size no sane caller reaches.
        if (buf.size() >= (1u << 24))
            return;
        // A known length gives the exact size, n + 1; an unknown one, the -1 of vswprintf,
        // quadruples the buffer, so 256 goes to 1024 and so on.
        buf.resize(n >= 0 ? size_t(n) + 1 : buf.size() * 4);
    }
}

template <typename CharT>
void CAtlStringT<CharT>::Format(PCXSTR format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

template <typename CharT>
void CAtlStringT<CharT>::AppendFormat(PCXSTR format, ...)
{
    // Formatting into a separate string keeps the existing text, since FormatV clears its target
    // first.
    CAtlStringT tail;
    va_list args;
    va_start(args, format);
    tail.FormatV(format, args);
    va_end(args);
    m_str += tail.m_str;
}

template <typename CharT>
CAtlStringT<CharT> CAtlStringT<CharT>::Tokenize(PCXSTR delimiters, int& start) const
{
    if (start < 0)
        return CAtlStringT();
    const StdString delims = delimiters ? delimiters : StdString();
    if (delims.empty()) {
        // With no delimiters the rest of the text is one token, returned once.
        if (size_t(start) < m_str.size()) {
            CAtlStringT rest(m_str.substr(size_t(start)));
            start = -1;
            return rest;
        }
    } else if (size_t(start) < m_str.size()) {
        // Leading delimiters are skipped; on "a,,b" with "," a start of 0 gives "a" and moves
        // start to 2, the next call gives "b" and moves start to 5, and the call after that, with
        // 5 past the length of 4, returns empty and sets start to -1.
        const size_t from = m_str.find_first_not_of(delims, size_t(start));
        if (from != StdString::npos) {
            size_t until = m_str.find_first_of(delims, from);
            if (until == StdString::npos)
                until = m_str.size();
            start = int(until) + 1;
            return CAtlStringT(m_str.substr(from, until - from));
        }
    }
    start = -1;
    return CAtlStringT();
}

// Needed because the header declares these instantiations extern; every member defined in this
// file is emitted here for both character types.
template class CAtlStringT<wchar_t>;
template class CAtlStringT<char>;
