#pragma once

#include <QtCore/QUrl>
#include <QtWebEngineWidgets/QWebEnginePage>

/*!
 * The page behind the web-content popup: turns link clicks into linkClicked().
 */
class TRVPopupWebEnginePage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit TRVPopupWebEnginePage(QObject *parent);

Q_SIGNALS:
    void linkClicked(QUrl url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
};
