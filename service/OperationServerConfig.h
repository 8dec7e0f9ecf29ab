#pragma once

#include <QtCore/QString>

/*!
 * Server addresses, switches and credentials of the deployment, as read from one
 * file. The library reads "Config/OperationServerConfig.ini" beside the host
 * executable once per process and hands the values to the service, which hands
 * on what each of its parts needs. The values are taken as they stand; the file
 * is never written. A plain value: copies are cheap and independent.
 */
class OperationServerConfig
{
public:
    /*!
     * Reads \a filePath; a missing or unreadable file leaves every value at its default.
     * A path or address that reads back mangled by the INI escapes (QSettings takes "\"
     * as an escape) is reported on the service logging category.
     */
    explicit OperationServerConfig(const QString &filePath = QString());

    //! The application directory followed by "/Config/OperationServerConfig.ini".
    static QString defaultFilePath();

    QString operationServer() const { return m_operationServer; }
    QString operationMessageServer() const { return m_operationMessageServer; }
    QString precisePushServer() const { return m_precisePushServer; }
    QString precisePushLogServer() const { return m_precisePushLogServer; }
    QString oauth2TokenServer() const { return m_oauth2TokenServer; }
    bool inspectorEnable() const { return m_inspectorEnable; }
    bool messageDisable() const { return m_messageDisable; }
    bool logEnable() const { return m_logEnable; }
    //! Operations done from the keyboard are reported as their mouse form is; off unless set.
    bool trackKeyboardOperations() const { return m_trackKeyboardOperations; }
    QString oauth2ClientId() const { return m_oauth2ClientId; }
    QString oauth2ClientSecret() const { return m_oauth2ClientSecret; }
    QString readMessageAuthCode() const { return m_readMessageAuthCode; }
    //! Folder whose subfolders hold the installed applications' "App.desc" files; ends with "/".
    QString applicationFolder() const { return m_applicationFolder; }

    static QString defaultApplicationFolder();

    //! The file this configuration was read from, or looked for.
    QString filePath() const { return m_filePath; }
    //! Whether that file existed.
    bool fileFound() const { return m_fileFound; }

    /*!
     * Why \a value, read for a path or address key, looks mangled by the INI reader's
     * backslash escapes (a control character, a drive letter run into the next name, the
     * next line's key swallowed by a trailing "\"), or empty when it looks sound.
     */
    static QString mangledValueReason(const QString &value);

    // When a due message is held back; each is off (false, 0) unless set.
    bool quietDuringModal() const { return m_quietDuringModal; }
    //! Milliseconds after the last key press during which messages wait.
    int quietAfterTypingMs() const { return m_quietAfterTypingMs; }
    //! Seconds that must pass between two message popups of one user.
    int messageMinInterval() const { return m_messageMinInterval; }
    //! Milliseconds a precise-push bubble shows before it fades out; 0 when not set (the bubble's own ten seconds).
    int bubbleShownMs() const { return m_bubbleShownMs; }
    //! Whether message pages are shown to screen readers on Linux (QtWebEngine's accessibility); off unless set.
    bool webPageAccessibility() const { return m_webPageAccessibility; }
    //! Whether the web module and QtWebEngine start only with the first web popup, not ahead of it; off unless set.
    bool webWarmUpDisable() const { return m_webWarmUpDisable; }

private:
    QString m_filePath;
    bool m_fileFound = false;
    QString m_operationServer;
    QString m_operationMessageServer;
    QString m_precisePushServer;
    QString m_precisePushLogServer;
    QString m_oauth2TokenServer;
    bool m_inspectorEnable = false;
    bool m_messageDisable = false;
    bool m_logEnable = false;
    QString m_oauth2ClientId;
    QString m_oauth2ClientSecret;
    QString m_readMessageAuthCode;
    QString m_applicationFolder;
    bool m_trackKeyboardOperations = false;
    bool m_quietDuringModal = false;
    int m_quietAfterTypingMs = 0;
    int m_messageMinInterval = 0;
    int m_bubbleShownMs = 0;
    bool m_webPageAccessibility = false;
    bool m_webWarmUpDisable = false;
};
