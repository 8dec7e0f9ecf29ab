#include "TRVPopupWebEnginePage.h"

TRVPopupWebEnginePage::TRVPopupWebEnginePage(QObject *parent)
    : QWebEnginePage(parent)
{
}

bool TRVPopupWebEnginePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    Q_UNUSED(isMainFrame)
    if (type != QWebEnginePage::NavigationTypeLinkClicked)
        return true;
    emit linkClicked(url);
    return false;
}
