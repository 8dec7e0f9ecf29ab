/*
 * Shows a policy's popup in a demo host without waiting for its real conditions. previewCopy
 * rewrites a policy so that it is due now, is tied to a known button and takes its file from the
 * demo servers. run loads the policy, starts the host, clicks the button and waits for the popup,
 * then saves a picture or stays until the popup closes. It returns 0 on success, 1 when no popup
 * appears in time, and 2 for a bad policy, a failed start or a failed save.
 */
#include "PreviewRunner.h"

#include "DemoHost.h"
#include "DemoMainWindow.h"
#include "DemoServers.h"
#include <QtGui/QScreen>
#include "PolicyReader.h"
#include "TRVOptionDialog.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtCore/QTextStream>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

// An empty object means failure, with the reason in why; why must not be null and is left
// untouched on success.
QJsonObject PreviewRunner::previewCopy(const QJsonObject &policy, const DemoServers &servers, QString *why)
{
    const PolicyReader reader{QJsonDocument(policy)};
    if (!reader.hasWindow()) {
        *why = QStringLiteral("the policy has no \"window\": there is no popup to show");
        return {};
    }
    if (!reader.hasPlainFileName()) {
        *why = QStringLiteral("the policy gives no plain file name: there is no popup to show");
        return {};
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QJsonObject copy = policy;
    copy.insert(QStringLiteral("id"), QStringLiteral("preview-") + reader.id());
    // 0 means the first matching operation shows it, so one click is enough.
    copy.insert(QStringLiteral("matchCount"), 0);
    copy.insert(QStringLiteral("from"), double(now - 3600 * 1000));
    copy.insert(QStringLiteral("end"), double(now + 3600 * 1000));
    copy.insert(QStringLiteral("createdAt"), double(now));
    // Names the button that run clicks; if its form, class or text changes, this key must follow.
    copy.insert(QStringLiteral("fncodeList"),
                QJsonObject{{QStringLiteral("describe"),
                             QStringLiteral("Budget-TRVOptionDialog-QPushButton-Show image message")},
                            {QStringLiteral("fncode"), QStringLiteral("PREVIEW")}});
    QJsonObject window = policy.value(QStringLiteral("window")).toObject();
    window.insert(QStringLiteral("pushType"), QStringLiteral("login_user"));
    // The local address goes into the same field that fileName() read, chosen by border.
    const QString local = servers.fileUrl(reader.fileName());
    if (reader.border())
        window.insert(QStringLiteral("url"), local);
    else
        copy.insert(QStringLiteral("image"), local);
    copy.insert(QStringLiteral("window"), window);
    return copy;
}

int PreviewRunner::run(const QString &policyPath, const QString &file, const QString &screenshot,
                       const QString &dataRoot, const QString &libraryPath)
{
    QTextStream out(stdout);
    QFile source(policyPath);
    const QJsonDocument document =
            source.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(source.readAll()) : QJsonDocument();
    // Covers an unopened file, malformed JSON and a valid array alike.
    if (!document.isObject()) {
        out << "preview: the popup needs a policy that is a valid JSON object\n";
        return 2;
    }
    DemoHost::Options options;
    options.dataRoot = dataRoot;
    options.libraryPath = libraryPath;
    options.previewFile = file;
    options.previewPolicy = document.object();
    DemoHost host(options);
    QString error;
    if (!host.start(&error)) {
        out << "preview: " << error << "\n";
        return 2;
    }
    (void)QTest::qWaitForWindowActive(host.window(), 3000);
    QTest::mouseClick(host.window()->optionDialog()->imageButton(), Qt::LeftButton);
    QWidget *popup = nullptr;
    (void)QTest::qWaitFor(
            [&] {
                // There is no break, so the last visible match wins.
                for (QWidget *w : QApplication::topLevelWidgets()) {
                    const QByteArray name = w->metaObject()->className();
                    if (w->isVisible() && name.startsWith("TRVOperationGraph"))
                        popup = w;
                }
                return popup != nullptr;
            },
            5000);
    if (!popup) {
        out << "preview: the library did not show the popup\n";
        return 1;
    }
    out << "preview: showing the " << popup->metaObject()->className() << " with " << file << "\n";
    // Without the flush this line could stay buffered until the popup is closed.
    out.flush();
    if (!screenshot.isEmpty()) {
        QTest::qWait(popup->metaObject()->className() == QByteArray("TRVOperationGraphTextPopup") ? 3000 : 500);
        const QRect g = popup->frameGeometry();
        // The text popup is copied from the screen, so anything covering it appears too; others
        // are rendered by the widget itself, without the window frame.
        const QPixmap shot = popup->metaObject()->className() == QByteArray("TRVOperationGraphTextPopup")
                ? popup->screen()->grabWindow(0, g.x(), g.y(), g.width(), g.height())
                : popup->grab();
        if (!shot.save(screenshot, "PNG")) {
            out << "preview: cannot save " << screenshot << "\n";
            return 2;
        }
        out << "preview: saved " << screenshot << "\n";
        return 0;
    }
    // QPointer turns null if the popup is deleted on closing, where the raw pointer would dangle.
    QPointer<QWidget> guard(popup);
    while (guard && guard->isVisible())
        QTest::qWait(100);
    return 0;
}
