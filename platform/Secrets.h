#pragma once
// Keeping a password out of reach while the process holds one: overwriting every copy, and no
// core dump or ptrace attach by the same user meanwhile.

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace Secrets {

// Stores the compiler may not drop.
void wipe(void* data, std::size_t size);
// Overwrites the characters in place, also where the buffer is shared with other QStrings
// (a QLineEdit's own text), then empties the variable.
void wipe(QString& text);
void wipe(QByteArray& bytes);

// The process is not dumpable while at least one scope lives; the previous setting comes back
// when the last one ends.
class NonDumpableScope
{
public:
    NonDumpableScope();
    ~NonDumpableScope();
    NonDumpableScope(const NonDumpableScope&) = delete;
    NonDumpableScope& operator=(const NonDumpableScope&) = delete;

    // Whether the process is dumpable now (prctl), for tests.
    static bool processDumpable();
};

} // namespace Secrets
