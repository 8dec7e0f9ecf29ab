#pragma once

#include "ITRVEngineWarmUp.h"
#include "ITRVWebPopupFactory.h"

#include <QtCore/QObject>

class TRVEngineWarmUp;

/*!
 * The web module's entry: the plugin object the library's TRVWebPopupModule
 * gets from the module. Its metadata names the library version it was built
 * with, so that the library can refuse a module of another version unloaded.
 */
class TRVWebPopupPlugin : public QObject, public ITRVWebPopupFactory, public ITRVEngineWarmUp
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ITRVWebPopupFactory_iid FILE "TRVWebPopupPlugin.json")
    Q_INTERFACES(ITRVWebPopupFactory ITRVEngineWarmUp)

public:
    QString moduleVersion() const override;
    QWidget *createPopup(const QString &id, const QString &title, const QString &target, const QString &contentFile,
                         const QUrl &pageOrigin) override;
    int warmUpStep() override;
    bool hasBlankPage() const override;

private:
    TRVEngineWarmUp *warmUp();

    TRVEngineWarmUp *engineWarmUp = nullptr; //!< a child, made with the first step or popup
};
