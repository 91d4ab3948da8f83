// Start-up to the first painted dialog: the tool against a bare Qt dialog with three 100-item
// combo boxes, for 1, 10 and 50 products with 100 installed languages each and a
// 100-language master catalogue. Both programs run offscreen and quit after their first paint.
//
//   bench_startup <tool> <bare dialog> [rounds] [--instructions] [--callgrind-out=<folder>]
//
// CPU time is user + system time of the child, the mean of the rounds with the two programs
// interleaved (the kernel accounts CPU time in ticks of a few milliseconds, so single runs are
// coarse and only an average over many converges); --instructions adds one run of each under callgrind, which counts
// instructions repeatably, and --callgrind-out keeps those profiles in a folder.
#include "TestFiles.h"
#include "TestSandbox.h"
#include "settings/Preferences.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kLanguages = 100;

struct Run
{
    double cpuMs = 0;
    bool ok = false;
};

QByteArray languageLine(int i)
{
    const QByteArray id = QByteArray::number(0x400 + i, 16).toUpper().rightJustified(4, '0');
    return "  <Lang" + QByteArray::number(i) + " ID=\"" + id + "\" Code=\"l" + QByteArray::number(i) +
           "_XX\" EnglishName=\"Language " + QByteArray::number(i) + "\" NativeName=\"Native " + QByteArray::number(i) +
           "\"/>\n";
}

// A "Languages" folder whose catalogue lists kLanguages languages, all installed.
bool writeLanguagesFolder(const QString& folder)
{
    QByteArray catalogue = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Languages URL=\"http://h/\">\n";
    for (int i = 0; i < kLanguages; ++i) {
        catalogue += languageLine(i);
        if (!TestFiles::write(folder + QStringLiteral("/l%1_XX.xml").arg(i), "<Language/>"))
            return false;
    }
    catalogue += "</Languages>\n";
    return TestFiles::write(folder + QStringLiteral("/languages.xml"), catalogue);
}

// An installation with the tool in root/bin, its own languages (the master) in
// root/Languages and `products` product folders; returns the tool's path.
QString buildInstallation(const QString& root, const QString& tool, int products)
{
    const QString exe = root + QStringLiteral("/bin/VuzorevoRozid");
    QDir().mkpath(root + QStringLiteral("/bin"));
    if (!QFile::copy(tool, exe) || !writeLanguagesFolder(root + QStringLiteral("/Languages")))
        return QString();
    WritePreferenceString(0, CAtlString(L"Software\\ZORVA Technologies\\Vuzorevo Rozid"), CAtlString(L"Path"),
                          CAtlString(root), CAtlString(L"com.zorvatech.Registry"));
    QSettings machine(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("ZORVA Technologies"),
                      QStringLiteral("Vuzorevo Rozid"));
    machine.setValue(QStringLiteral("Path"), root);
    for (int p = 0; p < products; ++p) {
        const QString folder = root + QStringLiteral("/products/p%1/Languages").arg(p);
        if (!writeLanguagesFolder(folder))
            return QString();
        machine.beginGroup(QStringLiteral("Product %1").arg(p));
        machine.setValue(QStringLiteral("DisplayName"), QStringLiteral("Product %1").arg(p));
        machine.setValue(QStringLiteral("LanguagesFolder"), folder);
        machine.setValue(QStringLiteral("IsLanguageConfigurable"), true);
        machine.setValue(QStringLiteral("IsHWConfigurable"), true);
        machine.endGroup();
    }
    machine.sync();
    return machine.status() == QSettings::NoError ? exe : QString();
}

// Runs argv with stdout and stderr into log; the child's CPU time, or not ok on failure or
// when it has not quit after a minute.
Run spawn(const std::vector<QByteArray>& args, const QString& log)
{
    std::vector<char*> argv;
    for (const QByteArray& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray logPath = QFile::encodeName(log);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Run run;
    if (rc != 0)
        return run;
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (timer.elapsed() > 600000) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            return run;
        }
        const timespec pause{0, 2000000};
        nanosleep(&pause, nullptr);
    }
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpuMs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return run;
}

// Instructions counted by callgrind for one run of program; the profile goes to profile.
std::optional<double> instructions(const QString& valgrind, const QString& program, const QString& profile,
                                   const QString& log)
{
    const Run run = spawn({QFile::encodeName(valgrind), "--tool=callgrind",
                           "--callgrind-out-file=" + QFile::encodeName(profile), QFile::encodeName(program)},
                          log);
    if (!run.ok)
        return std::nullopt;
    const QRegularExpression collected(QStringLiteral("Collected : (\\d+)"));
    const QRegularExpressionMatch match = collected.match(QString::fromLocal8Bit(TestFiles::read(log)));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble();
}

double mean(const std::vector<double>& values)
{
    double sum = 0;
    for (const double v : values)
        sum += v;
    return values.empty() ? 0 : sum / double(values.size());
}

} // namespace

int main(int argc, char** argv)
{
    TestSandbox sandbox;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: %s <tool> <bare dialog> [rounds] [--instructions]\n", argv[0]);
        return 2;
    }
    const QString tool = args.at(1);
    const QString bare = args.at(2);
    const int rounds = args.size() > 3 && !args.at(3).startsWith(u'-') ? std::max(1, args.at(3).toInt()) : 5;
    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    const bool countInstructions = args.contains(QStringLiteral("--instructions")) && !valgrind.isEmpty();
    if (args.contains(QStringLiteral("--instructions")) && valgrind.isEmpty())
        std::fprintf(stderr, "valgrind is not installed: no instruction counts\n");
    QString profiles;
    for (const QString& a : args) {
        if (a.startsWith(QStringLiteral("--callgrind-out=")))
            profiles = a.section(u'=', 1);
    }
    auto profile = [&profiles](const QString& name) {
        return profiles.isEmpty() ? QStringLiteral("/dev/null") : profiles + u'/' + name;
    };
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ZR_BENCH_EXIT_AFTER_PAINT", "1");

    std::printf("Start-up to the first painted dialog, offscreen, P products x %d languages (all installed),\n"
                "%d-language master; CPU = user + system, mean of %d interleaved runs\n\n",
                kLanguages, kLanguages, rounds);
    std::printf("| Products | Bare dialog CPU | Tool CPU | CPU ratio |%s\n",
                countInstructions ? " Bare instructions | Tool instructions | Instruction ratio |" : "");
    std::printf("|---|---|---|---|%s\n", countInstructions ? "---|---|---|" : "");
    std::fflush(stdout);

    const QString log = sandbox.root() + QStringLiteral("/child.log");
    std::optional<double> bareInstructions;
    if (countInstructions)
        bareInstructions = instructions(valgrind, bare, profile(QStringLiteral("callgrind.bare")), log);
    for (const int products : {1, 10, 50}) {
        sandbox.reset();
        const QString exe = buildInstallation(sandbox.tempDir() + QStringLiteral("/install"), tool, products);
        if (exe.isEmpty()) {
            std::fprintf(stderr, "could not build the installation for %d products\n", products);
            return 1;
        }
        std::vector<double> bareCpu;
        std::vector<double> toolCpu;
        for (int r = 0; r < rounds; ++r) {
            for (const bool isTool : {false, true}) {
                const Run run = spawn({QFile::encodeName(isTool ? exe : bare)}, log);
                if (!run.ok) {
                    std::fprintf(stderr, "%s failed:\n%s\n", isTool ? "the tool" : "the bare dialog",
                                 TestFiles::read(log).constData());
                    return 1;
                }
                (isTool ? toolCpu : bareCpu).push_back(run.cpuMs);
            }
        }
        const double b = mean(bareCpu);
        const double t = mean(toolCpu);
        std::printf("| %d | %.1f ms | %.1f ms | %.2fx |", products, b, t, t / b);
        if (countInstructions) {
            const std::optional<double> ti =
                instructions(valgrind, exe, profile(QStringLiteral("callgrind.tool-%1").arg(products)), log);
            if (bareInstructions && ti)
                std::printf(" %.0f M | %.0f M | %.2fx |", *bareInstructions / 1e6, *ti / 1e6, *ti / *bareInstructions);
            else
                std::printf(" - | - | - |");
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
