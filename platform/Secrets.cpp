#include "platform/Secrets.h"

#include "platform/PlatformLog.h"

#include <mutex>

#include <sys/prctl.h>

namespace Secrets {

namespace {

std::mutex s_dumpableMutex;
int s_scopes = 0;
int s_savedDumpable = 1;

} // namespace

void wipe(void* data, std::size_t size)
{
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size--)
        *p++ = 0;
}

void wipe(QString& text)
{
    // Writing through constData() reaches the buffer every sharer sees; detaching first would
    // wipe only a fresh copy.
    // Literals and raw data are not ours to write (and may be read-only).
    if (!text.isEmpty() && text.data_ptr().isMutable())
        wipe(const_cast<QChar*>(text.constData()), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty() && bytes.data_ptr().isMutable())
        wipe(const_cast<char*>(bytes.constData()), std::size_t(bytes.size()));
    bytes.clear();
}

NonDumpableScope::NonDumpableScope()
{
    std::lock_guard<std::mutex> lock(s_dumpableMutex);
    if (s_scopes++ > 0)
        return;
    const int dumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    s_savedDumpable = dumpable < 0 ? 1 : dumpable;
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        qCWarning(lcPlatform) << "could not make the process non-dumpable while it holds a password";
}

NonDumpableScope::~NonDumpableScope()
{
    std::lock_guard<std::mutex> lock(s_dumpableMutex);
    if (--s_scopes > 0)
        return;
    if (prctl(PR_SET_DUMPABLE, s_savedDumpable, 0, 0, 0) != 0)
        qCWarning(lcPlatform) << "could not restore the process's dumpable setting";
}

bool NonDumpableScope::processDumpable()
{
    return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1;
}

} // namespace Secrets
