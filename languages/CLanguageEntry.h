#pragma once
// One language: an entry of a catalogue or of a latest-versions document, plus the
// per-language status file ("<Code>.xml") beside the catalogue.

#include "languages/CVersion.h"
#include "languages/CXmlLanguageParser.h"

#include <QDir>
#include <QStringList>
#include <QUrl>

class ZORVAApp;

class CLanguageEntry : public CXmlLanguageParser
{
public:
    explicit CLanguageEntry(const QDir& dir = QDir());

    using CXmlLanguageParser::read;
    using CXmlLanguageParser::write;
    bool write(QIODevice* device) override;
    bool parse(TiXmlElement* element) override;

    // Whether the element's "Code" and "FileName" (where present) are plain names; they
    // become file names, so an element with anything else is left out (and logged).
    static bool HasPlainNames(const TiXmlElement* element);

    // The status file this entry reads and writes: m_dir/<m_code>.xml.
    QString statusFilePath() const;

    bool operator==(const CLanguageEntry& other) const { return m_name == other.m_name; }
    bool operator!=(const CLanguageEntry& other) const { return m_name != other.m_name; }
    bool operator<(const CLanguageEntry& other) const { return m_name < other.m_name; }
    bool operator<=(const CLanguageEntry& other) const { return m_name <= other.m_name; }
    bool operator>(const CLanguageEntry& other) const { return m_name > other.m_name; }
    bool operator>=(const CLanguageEntry& other) const { return m_name >= other.m_name; }

    QDir m_dir;
    QString m_name;
    QString m_fileName;
    qint32 m_id = -1;
    QString m_code;
    QString m_englishName;
    QString m_nativeName;
    bool m_rightToLeft = false;
    QString m_englishMessage;
    QString m_nativeMessage;
    CVersion m_version;
    bool m_installed = false;
    ZORVAApp* m_app = nullptr; // not owned
    QUrl m_baseUrl;

    // Status files read for one entry, at most this many deep: a status file whose root is
    // not "Language" reads as an entry again and may name itself.
    static constexpr int kMaxStatusDepth = 4;

private:
    void parseStatusFile(TiXmlElement* root);
    // Reads the status file unless that would loop or nest too deeply.
    bool readStatusFile();

    QStringList m_statusChain;
};

// A hexadecimal identifier attribute: 0 when absent or not hexadecimal.
qint32 ParseHexId(const char* text);
