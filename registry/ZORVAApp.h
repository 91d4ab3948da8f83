#pragma once
// One product record of the registry: what the settings say about a product, its installed
// display languages and the current user's two language choices.

#include "languages/CLanguageEntry.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

struct Language
{
    QString name; // native name
    quint32 id = 0;
};

class ZORVAApp : public QObject
{
    Q_OBJECT

public:
    ZORVAApp() = default;
    // Copies every field; the copy gets a fresh QObject part.
    ZORVAApp(const ZORVAApp& other);
    ZORVAApp& operator=(const ZORVAApp& other);

    // Collects the packs the download host offers for this product into updates. Every
    // failure is reported through failed(); the result says whether to go on with the next
    // product (true) or stop collecting (false).
    bool GetUpdates(QList<CLanguageEntry>& updates);

    QString m_key;
    QString m_displayName;
    QString m_languagesFolder;
    QStringList m_extraLanguagesFolders;
    bool m_isLanguageConfigurable = false;
    bool m_isHWConfigurable = false;
    int m_languageId = -1;
    int m_handwritingId = -1;
    QList<Language> m_languages;

signals:
    void failed(const QString& sMsg);
};
