/*
 * Copies a host program into a temporary folder and runs the copy as a child process, with the
 * library path as its first argument and the commands after it. The environment is handed over in
 * launch, so a variable set later reaches later starts and not a host already running. A started
 * process is turned into a Result by collect, except one started with a parent, which the caller
 * waits for. The host started without a parent is held in m_started until finish collects it or
 * the destructor ends it.
 */
#include "ChildHost.h"

#include "TestEnvironment.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

ChildHost::ChildHost()
    : ChildHost(QStringLiteral(TRV_TESTHOST_PATH), QStringLiteral(TRV_LIBRARY_PATH))
{
}

ChildHost::ChildHost(const QString &executable, const QString &library)
    : m_library(library)
    , m_env(QProcessEnvironment::systemEnvironment())
{
    // The copy keeps the program's file name: Windows starts only programs named ".exe".
    m_executable = m_dir.path() + QLatin1Char('/') + QFileInfo(executable).fileName();
    QFile::copy(executable, m_executable);
    QFile::setPermissions(m_executable, QFile::permissions(executable));
}

void ChildHost::writeConfig(const QMap<QString, QString> &values) const
{
    TrvTest::writeConfig(m_dir.path(), values);
}

void ChildHost::setDataHome(const QString &xdgDataHome)
{
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), xdgDataHome);
}

void ChildHost::setVariable(const QString &name, const QString &value)
{
    // Inserting an empty value would leave the variable defined, which a program can tell from an
    // absent one.
    if (value.isEmpty())
        m_env.remove(name);
    else
        m_env.insert(name, value);
}

void ChildHost::setSearchPath(const QString &path)
{
    // keys() returns a list of its own, so entries can be removed during the loop. The comparison
    // ignores case because a variable spelled "Path" would otherwise stay beside the "PATH" set
    // below.
    for (const QString &name : m_env.keys()) {
        if (name.compare(QLatin1String("PATH"), Qt::CaseInsensitive) == 0
            || name.compare(QLatin1String("WINEPATH"), Qt::CaseInsensitive) == 0
            || name.startsWith(QLatin1String("QT_PLUGIN")) || name.startsWith(QLatin1String("QT_QPA_PLATFORM_PLUGIN")))
            m_env.remove(name);
    }
    // Has to follow the loop, which would remove it again.
    m_env.insert(QStringLiteral("PATH"), path);
}

ChildHost::~ChildHost()
{
    // A test that left early may still have its host running. It is ended here, before the members
    // go, because Windows cannot delete the executable of a running process and the temporary
    // folder holds it.
    if (m_started && m_started->state() != QProcess::NotRunning) {
        m_started->kill();
        m_started->waitForFinished(5000);
    }
}

ChildHost::Result ChildHost::run(const QStringList &commands, int timeoutMs) const
{
    QProcess process;
    launch(process, commands);
    return collect(process, timeoutMs);
}

void ChildHost::start(const QStringList &commands)
{
    // A host still held from an earlier start is killed by the destructor of its QProcess.
    m_started = std::make_unique<QProcess>();
    launch(*m_started, commands);
}

ChildHost::Result ChildHost::finish(int timeoutMs)
{
    // Without a start, or on a second finish, the answer is a default Result: exit code -1,
    // finished false.
    if (!m_started)
        return Result();
    const Result result = collect(*m_started, timeoutMs);
    m_started.reset();
    return result;
}

void ChildHost::launch(QProcess &process, const QStringList &commands) const
{
    process.setProcessEnvironment(m_env);
    QStringList args{m_library};
    args += commands;
    // Text mode: a Windows child ends its lines with CR LF.
    process.start(m_executable, args, QIODevice::ReadWrite | QIODevice::Text);
}

QProcess *ChildHost::start(const QStringList &commands, QObject *parent) const
{
    auto *process = new QProcess(parent);
    launch(*process, commands);
    return process;
}

QList<ChildHost::Result> ChildHost::runSideBySide(const QList<QStringList> &hosts, int timeoutMs) const
{
    // Owns the processes, so they are deleted on return.
    QObject owner;
    QList<QProcess *> processes;
    for (const QStringList &commands : hosts)
        processes.append(start(commands, &owner));
    // Results keep the order of hosts. The timeout counts anew for each wait: three hosts with
    // 60000 ms can take about three minutes.
    QList<Result> results;
    for (QProcess *process : qAsConst(processes))
        results.append(collect(*process, timeoutMs));
    return results;
}

ChildHost::Result ChildHost::collect(QProcess &process, int timeoutMs)
{
    Result result;
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        // Killed and waited for again, so that the exit state and output read below belong to an
        // ended process.
        process.kill();
        process.waitForFinished(5000);
    }
    result.exitCode = process.exitCode();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}
