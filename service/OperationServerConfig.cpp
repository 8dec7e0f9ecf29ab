#include "OperationServerConfig.h"

#include "TRVLogging.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>

#include <utility>

namespace {

// Every key the library reads: a value that holds one of them followed by "=" has swallowed that line.
const char *const kKeys[] = {
        "OperationServer",        "OperationMessageServer", "PrecisePushServer",   "PrecisePushLogServer",
        "OAuth2TokenServer",      "InspectorEnable",        "MessageDisable",      "LogEnable",
        "OAuth2ClientId",         "OAuth2ClientSecret",     "ReadMessageAuthCode", "ApplicationFolder",
        "TrackKeyboardOperations"};

} // namespace

OperationServerConfig::OperationServerConfig(const QString &filePath)
    : m_filePath(filePath)
    , m_fileFound(QFileInfo::exists(filePath))
    , m_applicationFolder(defaultApplicationFolder())
{
    if (!m_fileFound)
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

    // The keys whose values are paths or addresses. The value is not repeated: a swallowed
    // line may be a credential.
    const std::pair<const char *, const QString *> checked[] = {
            {"OperationServer", &m_operationServer},     {"OperationMessageServer", &m_operationMessageServer},
            {"PrecisePushServer", &m_precisePushServer}, {"PrecisePushLogServer", &m_precisePushLogServer},
            {"OAuth2TokenServer", &m_oauth2TokenServer}, {"ApplicationFolder", &folder}};
    for (const auto &entry : checked) {
        const QString reason = mangledValueReason(*entry.second);
        if (!reason.isEmpty())
            qCWarning(lcService).noquote() << "configuration" << QLatin1Char('"') + filePath + QLatin1Char('"')
                                           << "- the value of" << entry.first << "looks mangled:" << reason
                                           << R"(- write paths with "/": the INI reader takes "\" as an escape)";
    }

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
    m_bubbleShownMs = duration("BubbleShownMs");
    m_webPageAccessibility = flag("WebPageAccessibility");
    m_webWarmUpDisable = flag("WebWarmUpDisable");
}

QString OperationServerConfig::defaultFilePath()
{
    // Needs the application object: without one, applicationDirPath() is empty and the path starts
    // at "/Config".
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Config/OperationServerConfig.ini");
}

// The tests run from the most telling to the least, and the first hit is the reason returned. A
// tab after "C:" would also match the drive pattern, so control characters are looked for before
// it.
QString OperationServerConfig::mangledValueReason(const QString &value)
{
    for (const char *key : kKeys) {
        if (value.contains(QLatin1String(key) + QLatin1Char('=')))
            return QStringLiteral(
                           "it holds the next line's key %1 (a \"\\\" at the end of the line joins the next one)")
                    .arg(QLatin1String(key));
    }
    for (const QChar c : value) {
        // "C:\temp" reads back as "C:", a tab and "emp", and is reported as 0x09.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("it holds the control character %1 (\"\\t\", \"\\n\" and the like are escapes)")
                    .arg(QStringLiteral("0x%1").arg(c.unicode(), 2, 16, QLatin1Char('0')));
    }
    // "C:\Program" reads back as "C:rogram": a drive letter with no separator after it.
    static const QRegularExpression driveWithoutSeparator(QStringLiteral("^[A-Za-z]:[^/\\\\]"));
    if (driveWithoutSeparator.match(value).hasMatch())
        return QStringLiteral(
                "a drive letter without a separator after it (\"\\\" and the letter after it were dropped)");
    return QString();
}

QString OperationServerConfig::defaultApplicationFolder()
{
    return QStringLiteral("C:/ProgramData/Morvane/Veltro/APP/");
}
