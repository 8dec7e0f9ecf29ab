/*
 * Makes the popup widgets and passes engine warm-up steps on to one helper, created on first need,
 * which also hears of every popup made here.
 */
#include "TRVWebPopupPlugin.h"

#include "TRVEngineWarmUp.h"
#include "TRVOperationGraphTextPopup.h"

QString TRVWebPopupPlugin::moduleVersion() const
{
    return QStringLiteral(TRV_WEB_MODULE_VERSION);
}

QWidget *TRVWebPopupPlugin::createPopup(const QString &id, const QString &title, const QString &target,
                                        const QString &contentFile, const QUrl &pageOrigin)
{
    // The popup's page starts the engine, if nothing did: a blank page is no use after it.
    warmUp()->notePopupMade();
    // No parent is passed and no pointer kept, so the plugin does not track the popup afterwards.
    auto *popup = new TRVOperationGraphTextPopup(id, title, target, contentFile);
    popup->setPageOrigin(pageOrigin);
    return popup;
}

int TRVWebPopupPlugin::warmUpStep()
{
    return warmUp()->step();
}

bool TRVWebPopupPlugin::hasBlankPage() const
{
    // Reads the pointer directly, since warmUp() would create the helper; before any step or popup
    // the answer is false.
    return engineWarmUp && engineWarmUp->hasPage();
}

TRVEngineWarmUp *TRVWebPopupPlugin::warmUp()
{
    if (!engineWarmUp)
        engineWarmUp = new TRVEngineWarmUp(this);
    return engineWarmUp;
}
