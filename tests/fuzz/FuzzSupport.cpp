#include "FuzzSupport.h"

#include "TRVAnswerReader.h"

#include "TRVOperationMessageService.h"

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <cstdlib>

namespace TrvFuzz {
namespace {

QTemporaryDir *s_scratch = nullptr;
TRVOperationMessageService *s_service = nullptr;

} // namespace

void init(const char *name, const QMap<QString, QString> &config)
{
    if (QCoreApplication::instance())
        return;
    // No display is needed for parsing; widgets are created off screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Parsers log nothing worth reading at this rate.
    qputenv("QT_LOGGING_RULES", "*.debug=false;qt.*=false");
    QCoreApplication::setOrganizationName(QStringLiteral("TRVFuzz"));
    QCoreApplication::setApplicationName(QString::fromLatin1(name));

    static int argc = 1;
    static char arg0[] = "fuzz";
    static char *argv[] = {arg0, nullptr};
    new QApplication(argc, argv); // lives for the process, like the host's

    s_scratch = new QTemporaryDir;
    std::atexit([] { delete s_scratch; });
    qputenv("XDG_DATA_HOME", QFile::encodeName(s_scratch->path() + QStringLiteral("/data")));

    const QString configDir = QCoreApplication::applicationDirPath() + QStringLiteral("/Config");
    QDir().mkpath(configDir);
    const QString configPath = configDir + QStringLiteral("/OperationServerConfig.ini");
    QFile::remove(configPath);
    QSettings settings(configPath, QSettings::IniFormat);
    for (auto it = config.cbegin(); it != config.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
}

QString scratch()
{
    return s_scratch ? s_scratch->path() : QString();
}

TRVOperationMessageService *service()
{
    if (!s_service) {
        // The service opens its log in the shared folder as it is created; the library creates no folders.
        QDir().mkpath(TRVOperationMessageService::sharedFolderOf(
                QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
        // The configuration beside the program: what init() wrote, or a target after it.
        s_service = new TRVOperationMessageService(OperationServerConfig(OperationServerConfig::defaultFilePath()));
        s_service->setUserContext(QVariantMap{{QStringLiteral("Account"), QStringLiteral("fuzz")}});
        QDir().mkpath(s_service->sharedFolder());
        QDir().mkpath(s_service->currentUserFolder());
    }
    return s_service;
}

QList<QByteArray> split(const uint8_t *data, size_t size, int parts)
{
    QList<QByteArray> out;
    const QByteArray all = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    int start = 0;
    while (out.size() < parts - 1) {
        const int sep = all.indexOf('\x1f', start);
        if (sep < 0)
            break;
        out.append(QByteArray(all.constData() + start, sep - start));
        start = sep + 1;
    }
    out.append(QByteArray(all.constData() + start, all.size() - start));
    while (out.size() < parts)
        out.append(QByteArray());
    return out;
}

QByteArray readAnswerInPieces(const uint8_t *data, size_t size, bool *complete)
{
    *complete = false;
    if (size == 0)
        return QByteArray();
    const qint64 bound = qint64(data[0]) * 16;
    TRVAnswerReader reader(bound);
    QByteArray whole;
    bool accepted = true;
    for (const QByteArray &piece : split(data + 1, size - 1, 64)) {
        whole.append(piece);
        const bool taken = reader.append(piece);
        // Once refused, always refused; accepted exactly while the whole is within the bound.
        if ((taken && !accepted) || taken != (whole.size() <= bound) || taken == reader.exceeded())
            std::abort();
        accepted = taken;
        if (reader.answer().size() > bound || (taken && reader.answer() != whole) || (!taken && !reader.answer().isEmpty()))
            std::abort();
    }
    *complete = !reader.exceeded();
    return reader.answer();
}

} // namespace TrvFuzz
