#include "TRVWebPopupPlugin.h"

#include "TRVOperationGraphTextPopup.h"

QString TRVWebPopupPlugin::moduleVersion() const
{
    return QStringLiteral(TRV_WEB_MODULE_VERSION);
}

QWidget *TRVWebPopupPlugin::createPopup(const QString &id, const QString &title, const QString &target,
                                        const QString &contentFile)
{
    return new TRVOperationGraphTextPopup(id, title, target, contentFile);
}
