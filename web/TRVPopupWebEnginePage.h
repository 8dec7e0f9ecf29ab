#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtWebEngineWidgets/QWebEnginePage>

/*!
 * The page behind the web-content popup: turns link clicks into linkClicked(),
 * and keeps the local message page in a sandbox. The page may not read other
 * local files, open windows, or navigate anywhere but to web addresses and to
 * its own file.
 */
class TRVPopupWebEnginePage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit TRVPopupWebEnginePage(QObject *parent);
    ~TRVPopupWebEnginePage() override;

    //! The page's own local file, the only file: address it may load.
    void setContentFile(const QString &path);
    bool isContentFile(const QUrl &url) const;

Q_SIGNALS:
    void linkClicked(QUrl url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    QString contentFile;
};
