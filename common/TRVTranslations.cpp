#include "TRVTranslations.h"

#include "TRVLogging.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>
#include <QtCore/QTranslator>

namespace {

// Owned here, not by the application: the library may be unloaded before the application
// goes, and its catalogue must go with it.
QTranslator *s_translator = nullptr;

} // namespace

QString TRVTranslations::folder()
{
    return QStringLiteral(":/TRVOperationMessage/translations");
}

void TRVTranslations::install(const QLocale &locale)
{
    if (s_translator || !QCoreApplication::instance())
        return;
    auto *translator = new QTranslator;
    bool loaded = false;
    // In the user's order of languages; Chinese, the source language, ends the search, so that
    // "zh_CN, en" shows the texts as written rather than the English behind them. Each name is
    // tried whole and then shortened ("en_GB", "en"). Only the compiled-in folder: nothing from
    // the disk, where another account could plant a file.
    const QStringList languages = locale.uiLanguages();
    for (const QString &language : languages) {
        if (QLocale(language).language() == QLocale::Chinese)
            break;
        QString name = language;
        name.replace(QLatin1Char('-'), QLatin1Char('_'));
        if (translator->load(QStringLiteral("trvoperationmessage_") + name, folder())) {
            loaded = true;
            break;
        }
    }
    if (!loaded) {
        qCDebug(lcService) << "no catalogue for" << languages << "- the library's texts show as written";
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    s_translator = translator;
    qCDebug(lcService) << "catalogue" << translator->language() << "installed for" << languages;
}

void TRVTranslations::remove()
{
    if (!s_translator)
        return;
    if (QCoreApplication::instance())
        QCoreApplication::removeTranslator(s_translator);
    delete s_translator;
    s_translator = nullptr;
}

const QTranslator *TRVTranslations::installed()
{
    return s_translator;
}
