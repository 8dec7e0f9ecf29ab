#pragma once

// What the web popup tests do with a real page: run a script and wait for its answer, and
// click an element as the user would.

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace PopupTest {

//! Where a web popup's page is served from: the library's own scheme, not the file.
inline QUrl pageUrl()
{
    return QUrl(QStringLiteral("trv-message://page/"));
}

//! The script's answer, once the page has given it (a warning and an invalid value after 10 s).
inline QVariant runScript(QWebEnginePage *page, const QString &script)
{
    bool done = false;
    QVariant result;
    page->runJavaScript(script, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        qWarning("script did not answer: %s", qPrintable(script));
    return result;
}

//! Shows the popup and waits until its page has loaded; false when it did not within 30 s.
inline bool showLoaded(QWidget *popup)
{
    auto *view = popup->findChild<QWebEngineView *>();
    if (!view)
        return false;
    QSignalSpy loaded(view->page(), SIGNAL(loadFinished(bool)));
    popup->show();
    return QTest::qWaitForWindowExposed(popup) && loaded.wait(30000) && loaded.first().first().toBool();
}

//! Deletes what is left of the popups a test opened.
inline void deletePopups(QList<QPointer<QWidget>> &popups)
{
    for (const auto &p : qAsConst(popups))
        delete p.data();
    popups.clear();
}

//! A real mouse click on the element's centre, delivered to the widget that renders the page:
//! the user's gesture that some requests need.
inline bool clickElement(QWebEngineView *view, const QString &id)
{
    const QVariantList centre =
            runScript(view->page(),
                      QStringLiteral("(function() { var r = document.getElementById('%1').getBoundingClientRect();"
                                     " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                              .arg(id))
                    .toList();
    QWidget *target = view->focusProxy();
    if (centre.size() != 2 || !target)
        return false;
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(centre.at(0).toInt(), centre.at(1).toInt()));
    return true;
}

} // namespace PopupTest
