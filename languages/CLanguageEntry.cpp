/*
 * Turns one element into a language entry and keeps its status file in step. parse() meets three
 * shapes: an element with a Code is a catalogue entry that then reads its status file; one without
 * a Code is a latest-versions entry with a version and messages; a "Language" root, once m_code is
 * set, is that status file read back. write() emits the key/value form that parseStatusFile()
 * reads.
 */
#include "languages/CLanguageEntry.h"

#include "common/FolderFile.h"
#include "common/ZorvaXMLWriter.h"
#include "languages/LanguagesLog.h"

#include <QFileInfo>

#include <tinyxml.h>

namespace {

QString attribute(const TiXmlElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    return value ? QString::fromUtf8(value) : QString();
}

} // namespace

// Base 16 after trimming, cast to qint32: "FFFFFFFF" reads as -1, the unset value of m_id, while
// absent or non-hexadecimal text gives 0.
qint32 ParseHexId(const char* text)
{
    if (!text)
        return 0;
    bool ok = false;
    const uint value = QByteArray(text).trimmed().toUInt(&ok, 16);
    return ok ? qint32(value) : 0;
}

CLanguageEntry::CLanguageEntry(const QDir& dir) : m_dir(dir) {}

// A null element passes so that parse() can report it itself; absent or empty attributes also
// pass.
bool CLanguageEntry::HasPlainNames(const TiXmlElement* element)
{
    if (!element)
        return true;
    for (const char* name : {"Code", "FileName"}) {
        const QString value = attribute(element, name);
        if (!value.isEmpty() && !FolderFile::IsPlainName(value)) {
            qCWarning(lcLanguages) << "language" << element->Value() << "left out: its" << name << value
                                   << "is not a plain name";
            return false;
        }
    }
    return true;
}

QString CLanguageEntry::statusFilePath() const
{
    return m_dir.filePath(m_code + QStringLiteral(".xml"));
}

bool CLanguageEntry::parse(TiXmlElement* element)
{
    if (!element) {
        m_error = LanguagesTr("Could not parse the language entry.");
        return false;
    }
    const QString tag = QString::fromUtf8(element->Value());
    // A "Language" element met before any code is known is parsed as an ordinary entry named
    // "Language".
    if (tag == u"Language" && !m_code.isEmpty()) {
        parseStatusFile(element);
        return true;
    }

    if (!HasPlainNames(element)) {
        m_error = LanguagesTr("Could not parse the language entry.");
        return false;
    }
    m_name = tag;
    m_id = ParseHexId(element->Attribute("ID"));
    m_code = attribute(element, "Code");
    if (!m_code.isEmpty()) {
        m_fileName = attribute(element, "FileName");
        m_englishName = attribute(element, "EnglishName");
        m_nativeName = attribute(element, "NativeName");
        m_rightToLeft = attribute(element, "RightToLeft") == u"1";
        // Only an ID of "FFFFFFFF" fails this check; a missing ID has already become 0.
        if (m_id == -1) {
            m_error = LanguagesTr("Could not find the required ID, version or code attributes");
            return false;
        }
        // A missing status file just means "not installed"; its open failure stays in m_error.
        readStatusFile();
        return true;
    }

    m_englishMessage = attribute(element, "EnglishMessage");
    m_nativeMessage = attribute(element, "NativeMessage");
    m_version.SetVersion(CAtlString(attribute(element, "Version")));
    if (m_id == -1 || m_version.IsEmpty()) {
        m_error = LanguagesTr("Could not find the required ID or version attributes.");
        return false;
    }
    return true;
}

bool CLanguageEntry::readStatusFile()
{
    const QString path = statusFilePath();
    const QFileInfo info(path);
    // canonicalFilePath() resolves links but is empty for a missing file, so that case falls back
    // to the absolute path; two names for one existing file then share a key.
    const QString key = info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
    // A refused status file leaves the entry not installed and without a version.
    if (m_statusChain.contains(key) || m_statusChain.size() >= kMaxStatusDepth) {
        qCWarning(lcLanguages) << "Status files name each other in a loop or too deeply at" << path;
        m_error = LanguagesTr("Could not parse the language entry.");
        m_installed = false;
        m_version = CVersion();
        return false;
    }
    m_statusChain.append(key);
    const bool ok = read(path);
    m_statusChain.removeLast();
    return ok;
}

void CLanguageEntry::parseStatusFile(TiXmlElement* root)
{
    for (TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
        const QString key = attribute(child, "key");
        const QString value = attribute(child, "value");
        bool reject = false;
        // A different Language name rejects only when no positive ID identifies the entry; with
        // one, the ID key decides, so a renamed language with the same ID still reads its status.
        if (key == u"Language" && value != m_name) {
            reject = m_id <= 0;
        } else if (key == u"ID" && ParseHexId(value.toUtf8().constData()) != m_id) {
            reject = true;
        } else if (key == u"Installed") {
            m_installed = value == u"true";
        } else if (key == u"Version") {
            m_version.SetVersion(CAtlString(value));
        }
        // Rejection stops at the first mismatching key and drops any Installed and Version read
        // before it.
        if (reject) {
            m_installed = false;
            m_version = CVersion();
            return;
        }
    }
}

bool CLanguageEntry::write(QIODevice* device)
{
    std::unique_ptr<IZORVAXMLWriter> writer = IZORVAXMLWriter::CreateZORVAXMLWriterOnString();
    if (!writer) {
        m_error = LanguagesTr("Could not write XML file data.");
        return false;
    }
    CAtlString id;
    // At least four upper-case digits: 0x407 is written "0407", and an m_id of -1 becomes
    // "FFFFFFFF", which ParseHexId reads back as -1.
    id.Format(L"%.4X", unsigned(m_id));
    const std::pair<const wchar_t*, CAtlString> pairs[] = {
        {L"Language", CAtlString(m_name)},
        {L"ID", id},
        {L"Installed", CAtlString(m_installed ? L"true" : L"false")},
        {L"Version", m_version.ToString()},
    };
    writer->WriteStartDocument(true);
    writer->WriteStartElement(CAtlString(L"Language"));
    for (const auto& [key, value] : pairs) {
        writer->WriteStartElement(CAtlString(L"add"));
        writer->WriteAttributeString(CAtlString(L"key"), CAtlString(key));
        writer->WriteAttributeString(CAtlString(L"value"), value);
        writer->WriteEndElement();
    }
    writer->WriteEndDocument();
    const CAtlStringA xml = writer->GetXMLString();
    // A null device or a short write fails; bytes already written stay on the device.
    if (!device || device->write(xml.GetString(), xml.GetLength()) != xml.GetLength()) {
        m_error = LanguagesTr("Could not write XML file data.");
        return false;
    }
    return true;
}
