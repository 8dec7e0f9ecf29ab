// App.desc files: up to three files of any bytes in the application folder;
// cloudVersions() must read what it can and never crash.
#include "FuzzSupport.h"

#include "TRVOperationMessageService.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtXml/QDomDocument>

#include <cstdlib>

namespace {
QString appFolder()
{
    return TrvFuzz::scratch() + QStringLiteral("/app/");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    TrvFuzz::init("fuzz_appdesc");
    // The service reads the configuration as it is created, after the scratch folder exists.
    const QString configPath = QCoreApplication::applicationDirPath() + QStringLiteral("/Config/OperationServerConfig.ini");
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    config.write("[General]\nApplicationFolder=" + QFile::encodeName(appFolder()) + "\n");
    config.close();
    TrvFuzz::service();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> files = TrvFuzz::split(data, size, 3);
    QDir(appFolder()).removeRecursively();
    int parsed = 0;
    for (int i = 0; i < files.size(); ++i) {
        if (files.at(i).isEmpty())
            continue;
        const QString folder = appFolder() + QStringLiteral("App%1/").arg(i);
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("App.desc"));
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        file.write(files.at(i));
        QDomDocument doc;
        if (doc.setContent(files.at(i)))
            ++parsed;
    }
    const QString versions = TrvFuzz::service()->cloudVersions();
    // Only a file that parses can add a text.
    if (parsed == 0 && !versions.isEmpty())
        std::abort();
    return 0;
}
