#include "TRVEngineWarmUp.h"

#include "TRVLogging.h"
#include "TRVPopupWebEnginePage.h"

#include <QtCore/QTimer>

TRVEngineWarmUp::TRVEngineWarmUp(QObject *parent)
    : QObject(parent)
{
}

TRVEngineWarmUp::~TRVEngineWarmUp()
{
    dropPage();
}

void TRVEngineWarmUp::notePopupMade()
{
    stage = Stage::Done;
    dropPage();
}

int TRVEngineWarmUp::step()
{
    switch (stage) {
    case Stage::Start:
        // Without a parent: the page deletes its profile once it has gone.
        page = new TRVPopupWebEnginePage(nullptr);
        QTimer::singleShot(PageLifetimeMs, page, &QObject::deleteLater);
        stage = Stage::Drop;
        return 0;
    case Stage::Drop:
        dropPage();
        stage = Stage::Done;
        qCDebug(lcPopups) << "web warm-up: QtWebEngine started, its blank page dropped";
        return -1;
    case Stage::Done:
        break;
    }
    return -1;
}

void TRVEngineWarmUp::dropPage()
{
    delete page;
}
