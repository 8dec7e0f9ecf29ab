#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <QtGui/QImage>

namespace PopupTest {

/*!
 * Catches what the popups hand to QDesktopServices::openUrl, through Qt's URL handler
 * hook, so that no browser or shell is started. Web schemes and every other scheme a
 * test uses are caught apart.
 */
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    UrlCatcher();
    ~UrlCatcher() override;

    static QStringList webSchemes();
    //! Schemes that must never reach the desktop.
    static QStringList otherSchemes();

    QList<QUrl> webUrls;
    QList<QUrl> otherUrls;
    void clear();

public Q_SLOTS:
    void openWeb(const QUrl &url);
    void openOther(const QUrl &url);
};

//! An animated GIF89a of the given frames (at most 256 colours in all), looping, \a delayCs per frame.
QByteArray animatedGif(const QList<QImage> &frames, int delayCs);

//! A plain image of one colour with a white frame, so that scaling shows at the edges.
QImage plainImage(const QSize &size, const QColor &color);

bool writeFile(const QString &path, const QByteArray &data);

} // namespace PopupTest
