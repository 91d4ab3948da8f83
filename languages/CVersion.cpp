/*
 * Turns dotted version text or numbers into a list of 32-bit components and compares two lists as
 * numbers. Every SetVersion clears the list first, while Parse only appends to it, so the text
 * constructor and SetVersion(text) are the paths that start from an empty list. ToString prints
 * each component as a signed 32-bit integer joined by dots. Compare orders versions by the first
 * differing component and treats missing trailing components as zero.
 */
#include "languages/CVersion.h"

#include <cwchar>
#include <cwctype>

namespace {

// Accepts leading blanks, one optional sign, then digits up to the first non-digit. The value
// wraps modulo 2^32, and a minus sign negates it in unsigned arithmetic, so "-1" gives 0xFFFFFFFF
// and "12abc" gives 12.
std::uint32_t scanDecimal(const CAtlString& token)
{
    const wchar_t* p = token.GetString();
    while (*p && std::iswspace(wint_t(*p)))
        ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') {
        negative = *p == L'-';
        ++p;
    }
    std::uint32_t value = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p)
        value = value * 10u + std::uint32_t(*p - L'0'); // wraps like the 32-bit scan it replaces
    return negative ? std::uint32_t(0u - value) : value;
}

} // namespace

CVersion::CVersion(const CAtlString& text)
{
    Parse(text);
}

CVersion::CVersion(const QString& text) : CVersion(CAtlString(text)) {}

CVersion::CVersion(unsigned int major, unsigned int minor, unsigned int build, unsigned int revision)
{
    SetVersion(major, minor, build, revision);
}

CVersion::CVersion(unsigned int major, unsigned int minor)
{
    SetVersion(major, minor);
}

void CVersion::SetVersion(const CAtlString& text)
{
    m_components.RemoveAll();
    Parse(text);
}

void CVersion::SetVersion(unsigned int major, unsigned int minor, unsigned int build, unsigned int revision)
{
    m_components.RemoveAll();
    for (unsigned int c : {major, minor, build, revision})
        m_components.Add(c);
}

void CVersion::SetVersion(unsigned int major, unsigned int minor)
{
    m_components.RemoveAll();
    m_components.Add(major);
    m_components.Add(minor);
}

bool CVersion::Parse(const CAtlString& text)
{
    int pos = 0;
    // Tokenize skips empty pieces and sets pos to -1 once the text is used up, so "1..2" adds 1
    // and 2, and an empty text adds nothing.
    for (CAtlString token = text.Tokenize(L".", pos); pos >= 0; token = text.Tokenize(L".", pos))
        m_components.Add(scanDecimal(token));
    // Nothing is rejected, because a non-numeric piece becomes 0.
    return true;
}

CAtlString CVersion::ToString() const
{
    CAtlString text;
    for (size_t i = 0; i < m_components.GetCount(); ++i) {
        if (i > 0)
            text += L'.';
        // The signed cast makes 0xFFFFFFFF (read from "-1") print as -1, so that text reads back
        // to the same component.
        text.AppendFormat(L"%d", int(std::int32_t(m_components[i])));
    }
    return text;
}

int CVersion::Compare(const CVersion& other) const
{
    // Two empty versions are equal, and an empty one is lower than any non-empty one, even "0".
    if (other.IsEmpty())
        return IsEmpty() ? 0 : 1;
    if (IsEmpty())
        return -1;
    const size_t common = std::min(m_components.GetCount(), other.m_components.GetCount());
    for (size_t i = 0; i < common; ++i) {
        // Components compare as unsigned numbers, so one read from "-1" ranks above every other.
        if (m_components[i] != other.m_components[i])
            return m_components[i] < other.m_components[i] ? -1 : 1;
    }
    const CVersion& longer = m_components.GetCount() > common ? *this : other;
    for (size_t i = common; i < longer.m_components.GetCount(); ++i) {
        if (longer.m_components[i] != 0)
            return &longer == this ? 1 : -1;
    }
    return 0;
}
