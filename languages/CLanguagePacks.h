#pragma once
// A language catalogue ("languages.xml"): version, download base and the listed languages.

#include "languages/CLanguageEntry.h"
#include "languages/CVersion.h"
#include "languages/CXmlLanguageParser.h"

#include <QDir>
#include <QList>

class CLanguagePacks : public CXmlLanguageParser
{
public:
    explicit CLanguagePacks(const QDir& dir = QDir());

    using CXmlLanguageParser::read;
    using CXmlLanguageParser::write;
    bool parse(TiXmlElement* root) override;

    // Takes a newer catalogue's version, languages and document, keeping this catalogue's
    // URL in the document too: where packs come from is never the host's to decide. False,
    // changing nothing, when the newer document cannot be rewritten.
    bool Adopt(const CLanguagePacks& newer);

    QDir m_dir;
    CVersion m_version;
    QString m_url; // always ends in "/" after a successful parse
    QList<CLanguageEntry> m_list;
};
