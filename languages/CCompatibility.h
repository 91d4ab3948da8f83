#pragma once
// The host's compatibility document ("compatibility.xml") and the latest-versions document
// it names: which language-pack versions fit a product and catalogue version.

#include "languages/CLanguageEntry.h"
#include "languages/CVersion.h"
#include "languages/CXmlLanguageParser.h"

#include <QList>
#include <QUrl>

class CCompatibility : public CXmlLanguageParser
{
public:
    CCompatibility(const QString& product, const CVersion& version, const QUrl& base);

    using CXmlLanguageParser::read;
    using CXmlLanguageParser::write;
    // A document may name a document that names it again; such a chain, or one deeper
    // than a compatibility document and its latest versions need, fails as unparseable.
    bool read(const QUrl& url) override;
    bool parse(TiXmlElement* root) override;

    QUrl m_baseUrl;
    QString m_product;
    CVersion m_version;
    QList<CLanguageEntry> m_list;

    // Documents on the chain of one read, at most this many deep.
    static constexpr int kMaxChainDepth = 4;

private:
    QList<QUrl> m_chain;
};
