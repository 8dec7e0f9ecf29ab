#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>

class DemoHost;
class QWidget;

/*!
 * The guided tour behind --tour DIR: drives the demo host with synthetic mouse
 * and key events the way a user would, shows every kind of popup and the
 * bubble, saves a PNG of each into DIR, and then checks that every receipt,
 * token request, pattern request and push report reached its server, and that
 * the side panel heard the library's signals for each of them. Any gap
 * is reported by name and makes run() return non-zero.
 */
class DemoTour : public QObject
{
    Q_OBJECT

public:
    DemoTour(DemoHost *host, const QString &outputDir, QObject *parent = nullptr);

    //! Runs the whole tour; 0 when everything arrived, 1 otherwise.
    int run();

private:
    struct Receipt
    {
        QString id;
        QString type;
    };

    bool waitForDownloads();
    void imageStep();
    void gifStep();
    void chineseStep();
    void webStep();
    void broadcastStep();
    void matchCountStep();
    void noWindowStep();
    void hostControlStep();
    void pushStep();
    void verifyReceipts();
    void verifySignals();
    void verifyPush();
    void verifyLog();

    QWidget *waitForPopup(const char *className, int timeoutMs = 4000);
    bool closeWithButton(QWidget *popup);
    bool waitForClosed(const QPointer<QWidget> &popup, int timeoutMs = 4000);
    bool activateWorkWindow();
    bool save(QWidget *widget, const QString &fileName, bool fromScreen);
    void pass(const QString &what);
    void fail(const QString &what);

    DemoHost *m_host;
    QString m_dir;
    // Popups already handled. Guarded: a popup deletes itself on close, and the next one may
    // be made at the same address, which a plain pointer would take for one already seen.
    QList<QPointer<QWidget>> m_seen;
    QList<Receipt> m_expected;
    QStringList m_expectedKeys;
    QStringList m_failures;
    bool m_bubbleShown = false;
    bool m_bubbleClicked = false;
};
