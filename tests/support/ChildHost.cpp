/*
 * Copies the test host into a temporary folder and runs it there as a child process, so that a
 * configuration written to that folder belongs to this child alone. The constructor makes the copy
 * and takes a snapshot of the environment. writeConfig and setDataHome affect only a later run,
 * which blocks until the child ends or time runs out.
 */
#include "ChildHost.h"

#include "TestEnvironment.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

ChildHost::ChildHost()
    : m_env(QProcessEnvironment::systemEnvironment())
{
    // The copy keeps the program's file name: Windows starts only programs named ".exe".
    m_executable = m_dir.path() + QLatin1Char('/') + QFileInfo(QStringLiteral(TRV_TESTHOST_PATH)).fileName();
    QFile::copy(QStringLiteral(TRV_TESTHOST_PATH), m_executable);
    QFile::setPermissions(m_executable, QFile::permissions(QStringLiteral(TRV_TESTHOST_PATH)));
}

void ChildHost::writeConfig(const QMap<QString, QString> &values) const
{
    TrvTest::writeConfig(m_dir.path(), values);
}

void ChildHost::setDataHome(const QString &xdgDataHome)
{
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), xdgDataHome);
}

ChildHost::Result ChildHost::run(const QStringList &commands, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(m_env);
    QStringList args{QStringLiteral(TRV_LIBRARY_PATH)};
    args += commands;
    // Text mode: a Windows child ends its lines with CR LF.
    process.start(m_executable, args, QIODevice::ReadWrite | QIODevice::Text);
    Result result;
    // Also false when the child could not be started, so finished does not tell that apart from a
    // timeout.
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished)
        process.kill();
    result.exitCode = process.exitCode();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}
