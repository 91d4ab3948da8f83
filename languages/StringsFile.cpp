#include "languages/StringsFile.h"

namespace {

bool isSeparator(char16_t c)
{
    return c == u'=' || c == u';' || c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0;
}

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return 0; // a non-hexadecimal digit counts as 0 in its place
}

class Tokenizer
{
public:
    // Reading starts at the second code unit, where the files zr_langgen writes keep their
    // byte-order mark, so the first unit is never read.
    explicit Tokenizer(QList<char16_t> units) : m_units(std::move(units)), m_pos(1) {}

    // Reads the next token; false when the data ended before a separator closed it.
    bool next(QString& token)
    {
        token.clear();
        bool started = false;
        bool quoted = false;
        const qsizetype n = m_units.size();
        while (m_pos < n) {
            const char16_t c = m_units[m_pos];
            if (!quoted && c == u'/' && m_pos + 1 < n && (m_units[m_pos + 1] == u'*' || m_units[m_pos + 1] == u'/')) {
                skipComment();
                continue;
            }
            if (!quoted && isSeparator(c)) {
                ++m_pos;
                if (started)
                    return true;
                continue;
            }
            started = true;
            ++m_pos;
            // Quotes only switch the quoted state and are not kept in the token. Separators inside
            // them belong to the token, and "a"b reads as ab.
            if (c == u'"') {
                quoted = !quoted;
                continue;
            }
            if (quoted && c == u'\\') {
                if (m_pos >= n)
                    return false;
                const char16_t e = m_units[m_pos++];
                switch (e) {
                case u'n':
                    append(token, u'\n');
                    break;
                case u't':
                    append(token, u'\t');
                    break;
                case u'r':
                    append(token, u'\r');
                    break;
                case u'u': {
                    if (m_pos + 4 > n) {
                        m_pos = n;
                        return false;
                    }
                    int code = 0;
                    for (int i = 0; i < 4; ++i)
                        code = code * 16 + hexValue(m_units[m_pos++]);
                    append(token, char16_t(code));
                    break;
                }
                default:
                    // \" and \\ give the character itself, and so does any other escape.
                    append(token, e);
                }
                continue;
            }
            append(token, c);
        }
        return false;
    }

private:
    void skipComment()
    {
        const qsizetype n = m_units.size();
        // Only called when m_pos + 1 is inside the data. An unclosed block comment, or a line
        // comment with no newline after it, runs to the end of the data.
        const bool block = m_units[m_pos + 1] == u'*';
        m_pos += 2;
        while (m_pos < n) {
            if (block && m_units[m_pos] == u'*' && m_pos + 1 < n && m_units[m_pos + 1] == u'/') {
                m_pos += 2;
                return;
            }
            if (!block && m_units[m_pos] == u'\n') {
                ++m_pos;
                return;
            }
            ++m_pos;
        }
    }

    static void append(QString& token, char16_t c)
    {
        // Further characters of an overlong token are dropped up to its end.
        if (token.size() < StringsFile::kMaxTokenLength)
            token.append(QChar(c));
    }

    QList<char16_t> m_units;
    qsizetype m_pos;
};

} // namespace

QList<QPair<QString, QString>> StringsFile::Parse(const QByteArray& bytes)
{
    QList<QPair<QString, QString>> pairs;
    // An odd byte count never counts as big-endian, and its last byte is left out of the units.
    const bool bigEndian =
        bytes.size() >= 2 && bytes.size() % 2 == 0 && uchar(bytes[0]) == 0xFE && uchar(bytes[1]) == 0xFF;
    QList<char16_t> units(bytes.size() / 2);
    for (qsizetype i = 0; i < units.size(); ++i) {
        const uchar a = uchar(bytes[2 * i]);
        const uchar b = uchar(bytes[2 * i + 1]);
        units[i] = bigEndian ? char16_t((a << 8) | b) : char16_t((b << 8) | a);
    }
    Tokenizer tokens(std::move(units));
    QString key;
    QString value;
    for (;;) {
        if (!tokens.next(key))
            break; // a key the data cut off has no value
        const bool more = tokens.next(value);
        // A pair with an empty key is dropped, but its value token has still been consumed. A
        // value cut off by the end of the data is kept as far as it was read.
        if (!key.isEmpty())
            pairs.append({key, value});
        if (!more)
            break;
    }
    return pairs;
}
