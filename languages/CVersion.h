#pragma once
// A dotted version number of any length, compared component by component as numbers.

#include "common/AtlColl.h"
#include "common/AtlString.h"

#include <QString>

#include <cstdint>

class CVersion
{
public:
    CVersion() = default;
    CVersion(const CVersion& other) = default;
    explicit CVersion(const CAtlString& text);
    explicit CVersion(const QString& text);
    CVersion(unsigned int major, unsigned int minor, unsigned int build, unsigned int revision);
    CVersion(unsigned int major, unsigned int minor);
    virtual ~CVersion() = default;

    CVersion& operator=(const CVersion& other) = default;

    void SetVersion(const CAtlString& text);
    void SetVersion(unsigned int major, unsigned int minor, unsigned int build, unsigned int revision);
    void SetVersion(unsigned int major, unsigned int minor);

    // Appends the components read from text: split at "." with empty pieces skipped, each
    // piece scanned as a decimal integer (leading blanks and a sign accepted, stops at the
    // first non-digit; a piece without digits reads as 0).
    bool Parse(const CAtlString& text);
    CAtlString ToString() const;
    QString toQString() const { return ToString().ToQString(); }

    // -1, 0 or 1. An empty version is lower than any other; missing trailing components
    // count as 0 (1.0 == 1.0.0.0).
    int Compare(const CVersion& other) const;

    bool IsEmpty() const { return m_components.IsEmpty(); }
    const CAtlArray<std::uint32_t>& Components() const { return m_components; }

    bool operator==(const CVersion& other) const { return Compare(other) == 0; }
    bool operator!=(const CVersion& other) const { return Compare(other) != 0; }
    bool operator<(const CVersion& other) const { return Compare(other) < 0; }
    bool operator<=(const CVersion& other) const { return Compare(other) <= 0; }
    bool operator>(const CVersion& other) const { return Compare(other) > 0; }
    bool operator>=(const CVersion& other) const { return Compare(other) >= 0; }

private:
    CAtlArray<std::uint32_t> m_components;
};
