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

void ChildHost::setSearchPath(const QString &path)
{
    for (const QString &name : m_env.keys()) {
        if (name.compare(QLatin1String("PATH"), Qt::CaseInsensitive) == 0
            || name.compare(QLatin1String("WINEPATH"), Qt::CaseInsensitive) == 0
            || name.startsWith(QLatin1String("QT_PLUGIN")) || name.startsWith(QLatin1String("QT_QPA_PLATFORM_PLUGIN")))
            m_env.remove(name);
    }
    m_env.insert(QStringLiteral("PATH"), path);
}

ChildHost::Result ChildHost::run(const QStringList &commands, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(m_env);
    QStringList args{m_library};
    args += commands;
    // Text mode: a Windows child ends its lines with CR LF.
    process.start(m_executable, args, QIODevice::ReadWrite | QIODevice::Text);
    return finish(&process, timeoutMs);
}

QProcess *ChildHost::start(const QStringList &commands, QObject *parent) const
{
    auto *process = new QProcess(parent);
    process->setProcessEnvironment(m_env);
    QStringList args{m_library};
    args += commands;
    process->start(m_executable, args, QIODevice::ReadWrite | QIODevice::Text);
    return process;
}

ChildHost::Result ChildHost::finish(QProcess *process, int timeoutMs)
{
    Result result;
    result.finished = process->waitForFinished(timeoutMs);
    if (!result.finished)
        process->kill();
    result.exitCode = process->exitCode();
    result.crashed = process->exitStatus() == QProcess::CrashExit;
    result.out = QString::fromUtf8(process->readAllStandardOutput());
    result.err = QString::fromUtf8(process->readAllStandardError());
    return result;
}
