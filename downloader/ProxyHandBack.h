#pragma once
// The proxy an elevated copy stored during its run, handed back to the unprivileged caller on
// the copy's standard output: root never writes the caller's settings file, so the caller
// checks the line and stores the proxy in its own file. Never a user name or a password.

#include <QByteArray>
#include <QString>

namespace QtDownloader {
namespace ProxyHandBack {

extern const char* const kTag; // "zr-proxy-settings: "

// Called whenever the stored proxy changes in this process; the last call counts.
void Record(const QString& host, int port);
// The line an elevated copy prints at its end (with its line break); empty when its dialogs
// stored no proxy.
QByteArray PendingLine();
// tag, then the base64 of the UTF-8 lines "HttpProxyHost=<host>" and "HttpProxyPort=<port>".
QByteArray Encode(const QString& host, int port);
// The last tagged line of output, decoded and checked: exactly the two keys, a host name or
// address (or empty with port 0: no stored proxy) and a port 1-65535. False when there is
// none or it fails a check.
bool Parse(const QByteArray& output, QString* host, int* port);
// Parse, then store in this user's own settings; false when nothing valid was found or the
// settings file could not be written.
bool Store(const QByteArray& output);

} // namespace ProxyHandBack
} // namespace QtDownloader
