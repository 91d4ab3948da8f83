#pragma once
// Wide (wchar_t, 4 bytes here) and narrow string classes with the ATL-style interface
// that the code shared with the maker's other products is written against.

#include <QString>

#include <cstdarg>
#include <functional>
#include <string>

template <typename CharT>
class CAtlStringT
{
public:
    using XCHAR = CharT;
    using PCXSTR = const CharT*;
    using StdString = std::basic_string<CharT>;

    CAtlStringT() = default;
    CAtlStringT(PCXSTR text) : m_str(text ? text : StdString()) {}
    CAtlStringT(PCXSTR text, int length) : m_str(text && length > 0 ? StdString(text, size_t(length)) : StdString()) {}
    CAtlStringT(const StdString& text) : m_str(text) {}
    CAtlStringT(StdString&& text) : m_str(std::move(text)) {}
    CAtlStringT(CharT ch, int repeat) : m_str(repeat > 0 ? size_t(repeat) : 0, ch) {}
    explicit CAtlStringT(const QString& text) : m_str(fromQString(text)) {}

    static CAtlStringT FromQString(const QString& text) { return CAtlStringT(text); }
    QString ToQString() const;

    operator PCXSTR() const { return m_str.c_str(); }
    PCXSTR GetString() const { return m_str.c_str(); }
    const StdString& str() const { return m_str; }

    int GetLength() const { return int(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    CharT GetAt(int index) const;
    void SetAt(int index, CharT ch);
    CharT operator[](int index) const { return GetAt(index); }

    CAtlStringT& operator=(PCXSTR text)
    {
        m_str = text ? text : StdString();
        return *this;
    }
    CAtlStringT& operator+=(const CAtlStringT& other)
    {
        m_str += other.m_str;
        return *this;
    }
    CAtlStringT& operator+=(PCXSTR text)
    {
        if (text)
            m_str += text;
        return *this;
    }
    CAtlStringT& operator+=(CharT ch)
    {
        m_str += ch;
        return *this;
    }
    void Append(PCXSTR text) { *this += text; }
    void AppendChar(CharT ch) { m_str += ch; }

    friend CAtlStringT operator+(const CAtlStringT& a, const CAtlStringT& b) { return CAtlStringT(a.m_str + b.m_str); }
    friend CAtlStringT operator+(const CAtlStringT& a, PCXSTR b) { return a + CAtlStringT(b); }
    friend CAtlStringT operator+(PCXSTR a, const CAtlStringT& b) { return CAtlStringT(a) + b; }
    friend CAtlStringT operator+(const CAtlStringT& a, CharT b) { return CAtlStringT(a.m_str + b); }

    friend bool operator==(const CAtlStringT& a, const CAtlStringT& b) { return a.m_str == b.m_str; }
    friend bool operator==(const CAtlStringT& a, PCXSTR b) { return a.Compare(b) == 0; }
    friend bool operator==(PCXSTR a, const CAtlStringT& b) { return b.Compare(a) == 0; }
    friend bool operator!=(const CAtlStringT& a, const CAtlStringT& b) { return !(a == b); }
    friend bool operator!=(const CAtlStringT& a, PCXSTR b) { return !(a == b); }
    friend bool operator!=(PCXSTR a, const CAtlStringT& b) { return !(a == b); }
    friend bool operator<(const CAtlStringT& a, const CAtlStringT& b) { return a.m_str < b.m_str; }

    // Ordinal comparison (code-unit order): <0, 0 or >0. A null text counts as empty.
    int Compare(PCXSTR text) const;
    // Case-insensitive comparison with Unicode case folding.
    int CompareNoCase(PCXSTR text) const;

    int Find(CharT ch, int start = 0) const;
    int Find(PCXSTR sub, int start = 0) const;
    int ReverseFind(CharT ch) const;

    CAtlStringT Left(int count) const;
    CAtlStringT Right(int count) const;
    CAtlStringT Mid(int first) const;
    CAtlStringT Mid(int first, int count) const;

    // Replaces every occurrence; returns how many were replaced. An empty old text replaces nothing.
    int Replace(PCXSTR oldText, PCXSTR newText);
    int Replace(CharT oldChar, CharT newChar);

    CAtlStringT& Trim();
    CAtlStringT& TrimLeft();
    CAtlStringT& TrimRight();
    CAtlStringT& Trim(CharT ch);
    CAtlStringT& MakeLower();
    CAtlStringT& MakeUpper();

    // printf-style formatting with the C library's rules (for wide strings %s means a narrow
    // argument; pass wide text with %ls).
    void Format(PCXSTR format, ...);
    void AppendFormat(PCXSTR format, ...);
    void FormatV(PCXSTR format, va_list args);

    // ATL semantics: skips leading delimiters, returns the next token and moves start past
    // it; at the end returns an empty text and sets start to -1. Empty tokens never come back.
    CAtlStringT Tokenize(PCXSTR delimiters, int& start) const;

private:
    static StdString fromQString(const QString& text);

    StdString m_str;
};

using CAtlString = CAtlStringT<wchar_t>;
using CAtlStringA = CAtlStringT<char>;
using CStringW = CAtlString;
using CStringA = CAtlStringA;

extern template class CAtlStringT<wchar_t>;
extern template class CAtlStringT<char>;

namespace std {
template <typename CharT>
struct hash<CAtlStringT<CharT>>
{
    size_t operator()(const CAtlStringT<CharT>& s) const noexcept { return hash<basic_string<CharT>>()(s.str()); }
};
} // namespace std
