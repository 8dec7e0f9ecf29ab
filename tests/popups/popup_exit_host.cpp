// A host that quits its event loop while an image popup and a web popup are open.
// Exit code 0: both popups were released before the application object went.

#include "PopupTestSupport.h"
#include "TestEnvironment.h"
#include "TRVOperationGraphPopup.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtWidgets/QApplication>

// Exit codes tell the stages apart: 2 for a wrong argument count or files that could not be
// written, 5 for no web popup, 4 for a timeout and 3 for a popup still alive after the loop.
int main(int argc, char **argv)
{
    TrvTest::prepareProcess("trv_popup_exit_host");
    QApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString page = folder + QStringLiteral("/exit.html");
    const QString picture = folder + QStringLiteral("/exit.png");
    if (!PopupTest::writeFile(page, "<html><body><script>setInterval(function(){}, 10)</script>open</body></html>")
        || !PopupTest::plainImage(QSize(64, 64), Qt::red).save(picture))
        return 2;

    // The guarded pointers become null when the popups are destroyed; nothing in this function
    // deletes them.
    QPointer<TRVOperationGraphPopup> imagePopup = new TRVOperationGraphPopup(QStringLiteral("a"), picture, QString());
    QPointer<QWidget> webPopup = PopupTest::newWebPopup(QStringLiteral("b"), QStringLiteral("t"), QString(), page);
    if (!webPopup)
        return 5;
    imagePopup->show();
    webPopup->show();
    auto view = webPopup->findChild<QWebEngineView *>();
    QObject::connect(view->page(), &QWebEnginePage::loadFinished, &app,
                     [] { QTimer::singleShot(200, qApp, &QCoreApplication::quit); });
    // Ends the loop with 4 if the page has not finished loading and led to a quit within 60 s.
    QTimer::singleShot(60000, qApp, [] { QCoreApplication::exit(4); });
    const int code = app.exec();
    if (code != 0)
        return code;
    // Checked while app is still in scope, so a release during its destruction would come too late
    // to count.
    return imagePopup.isNull() && webPopup.isNull() ? 0 : 3;
}
