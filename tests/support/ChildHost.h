#pragma once

#include <QtCore/QMap>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <memory>

QT_BEGIN_NAMESPACE
class QObject;
class QProcess;
QT_END_NAMESPACE

/*!
 * Runs the library in a separate host process, as the real host does: a copy of
 * the test host executable in a folder of its own, with its own
 * Config/OperationServerConfig.ini, loading the library with QLibrary. Used where
 * a test needs a configuration other than the one of its own process.
 */
class ChildHost
{
public:
    ChildHost();
    //! Another host executable and library: those of a build tree of the other Qt major.
    ChildHost(const QString &executable, const QString &library);
    ~ChildHost();

    //! The folder of the host executable (its applicationDirPath()).
    QString folder() const { return m_dir.path(); }
    void writeConfig(const QMap<QString, QString> &values) const;
    //! Points the child's writable data location at \a xdgDataHome.
    void setDataHome(const QString &xdgDataHome);
    /*!
     * The child finds DLLs and plugins only in its own folder and in \a path (PATH): nothing of
     * this process's search path or Qt's plugin variables, as on a user's machine.
     */
    void setSearchPath(const QString &path);
    //! Sets one variable of the child's environment (its locale: LANG, LANGUAGE); empty removes it.
    void setVariable(const QString &name, const QString &value);

    struct Result
    {
        int exitCode = -1;
        QString out;
        QString err;
        bool finished = false;
        bool crashed = false;
    };
    //! Runs the host with \a commands (see testhost/main.cpp) and waits for it to end.
    Result run(const QStringList &commands, int timeoutMs = 60000) const;
    //! Starts another host with \a commands and returns at once: several can run side by side.
    QProcess *start(const QStringList &commands, QObject *parent) const;
    //! Starts one host for each list of \a commands at once, then waits for each: hosts on one folder.
    QList<Result> runSideBySide(const QList<QStringList> &hosts, int timeoutMs = 60000) const;
    /*!
     * Starts the host with \a commands and returns at once, so that the test can wait for
     * what the host sends (a "waitfile:" command holds the host until the test says so);
     * finish() waits for it to end.
     */
    void start(const QStringList &commands);
    Result finish(int timeoutMs = 60000);

private:
    void launch(QProcess &process, const QStringList &commands) const;
    static Result collect(QProcess &process, int timeoutMs);

    QTemporaryDir m_dir;
    QString m_executable;
    QString m_library;
    QProcessEnvironment m_env;
    std::unique_ptr<QProcess> m_started;
};
