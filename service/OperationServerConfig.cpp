#include "OperationServerConfig.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>

namespace {
OperationServerConfig *s_instance = nullptr;
}

OperationServerConfig::OperationServerConfig(const QString &filePath)
    : m_applicationFolder(defaultApplicationFolder())
{
    if (!QFileInfo::exists(filePath))
        return;

    const QSettings settings(filePath, QSettings::IniFormat);
    const auto text = [&settings](const char *key) {
        return settings.value(QLatin1String(key), QString()).toString();
    };
    // QVariant's bool rule: any text but "", "0" and "false" (any case) is true.
    const auto flag = [&settings](const char *key) {
        return settings.value(QLatin1String(key), false).toBool();
    };

    m_operationServer = text("OperationServer");
    m_operationMessageServer = text("OperationMessageServer");
    m_precisePushServer = text("PrecisePushServer");
    m_precisePushLogServer = text("PrecisePushLogServer");
    m_oauth2TokenServer = text("OAuth2TokenServer");
    m_inspectorEnable = flag("InspectorEnable");
    m_messageDisable = flag("MessageDisable");
    m_logEnable = flag("LogEnable");
    m_oauth2ClientId = text("OAuth2ClientId");
    m_oauth2ClientSecret = text("OAuth2ClientSecret");
    m_readMessageAuthCode = text("ReadMessageAuthCode");
    m_trackKeyboardOperations = flag("TrackKeyboardOperations");

    QString folder = text("ApplicationFolder");
    if (!folder.isEmpty()) {
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        m_applicationFolder = folder;
    }

    // A duration that is not a positive number leaves its cause off.
    const auto duration = [&settings](const char *key) {
        return qMax(0, settings.value(QLatin1String(key)).toString().trimmed().toInt());
    };
    m_quietDuringModal = flag("QuietDuringModal");
    m_quietAfterTypingMs = duration("QuietAfterTypingMs");
    m_messageMinInterval = duration("MessageMinInterval");
}

OperationServerConfig::~OperationServerConfig() = default;

OperationServerConfig *OperationServerConfig::instance()
{
    // Created on first use rather than only at load time, so that a host that
    // links the library at build time (and so loads it before its
    // QApplication exists) still reads the file beside its executable.
    if (!s_instance)
        s_instance = new OperationServerConfig(defaultFilePath());
    return s_instance;
}

QString OperationServerConfig::defaultFilePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Config/OperationServerConfig.ini");
}

QString OperationServerConfig::defaultApplicationFolder()
{
    return QStringLiteral("C:/ProgramData/Morvane/Veltro/APP/");
}
