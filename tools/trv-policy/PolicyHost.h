#pragma once

#include <QtCore/QLibrary>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

class ITRVOperationMessageControl;
class ITRVOperationMessageService;

/*!
 * The library loaded as a host loads it, in a scratch data location of its own: the inputs are
 * copied into it, so that nothing the tool is given is ever written.
 */
class PolicyHost
{
public:
    //! Points the data location into a temporary folder; call before the application exists.
    PolicyHost();
    ~PolicyHost();

    bool isValid() const { return m_scratch.isValid(); }
    //! The library's shared folder in the scratch location (made on first use).
    QString sharedFolder();
    //! The user folder of \a account in the scratch location (made on first use).
    QString userFolder(const QString &account);

    //! Loads the library beside this program or in its installed folder; both entries must be there.
    bool load(QString *error);
    //! setUserContext with \a account, whose user folder the inputs were copied into.
    void start(const QString &account);

    ITRVOperationMessageService *service() const { return m_service; }
    ITRVOperationMessageControl *control() const { return m_control; }
    QString libraryVersion() const { return m_version; }

private:
    QTemporaryDir m_scratch;
    QString m_dataRoot; //!< removed again where it cannot lie inside the scratch folder
    QLibrary m_library;
    ITRVOperationMessageService *m_service = nullptr;
    ITRVOperationMessageControl *m_control = nullptr;
    QString m_version;
};
