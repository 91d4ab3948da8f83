/*
 * Converts text between CAtlString and QString in either direction.
 */
#pragma once

#include "common/AtlString.h"

inline QString ATL2QT(const CAtlString& text)
{
    return text.ToQString();
}

inline CAtlString QT2ATL(const QString& text)
{
    return CAtlString(text);
}
