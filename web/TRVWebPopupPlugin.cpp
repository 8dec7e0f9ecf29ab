#include "TRVWebPopupPlugin.h"

#include "TRVOperationGraphTextPopup.h"

QString TRVWebPopupPlugin::moduleVersion() const
{
    return QStringLiteral(TRV_WEB_MODULE_VERSION);
}

QWidget *TRVWebPopupPlugin::createPopup(const QString &id, const QString &title, const QString &target,
                                        const QString &contentFile, const QUrl &pageOrigin)
{
    auto *popup = new TRVOperationGraphTextPopup(id, title, target, contentFile);
    popup->setPageOrigin(pageOrigin);
    return popup;
}
