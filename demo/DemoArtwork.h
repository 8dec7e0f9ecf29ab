#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QImage>

/*!
 * The pictures and pages that the demo's file host serves, drawn with QPainter
 * and written here, so that the demo ships no third-party artwork.
 */
class DemoArtwork
{
public:
    static constexpr int Width = 784; //!< the size of the library's image popup
    static constexpr int Height = 430;

    //! A still message picture as PNG bytes; \a action is the text of its button.
    static QByteArray messagePng(const QString &title, const QString &text, const QColor &accent,
                                 const QString &action = QStringLiteral("Click to learn more"));
    //! An animated message as GIF bytes (a few frames of a growing bar chart).
    static QByteArray animatedGif();
    //! The page of the web-content message; its one big link leads to \a linkUrl.
    static QByteArray whatsNewPage(const QString &linkUrl);
    //! The page the message targets lead to.
    static QByteArray landingPage(const QString &title);

    //! The frames of animatedGif(), for checks.
    static QList<QImage> gifFrames();

private:
    static QImage background(const QColor &accent);
};
