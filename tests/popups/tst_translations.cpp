// The library's own texts in the host's language: the English catalogue compiled into the
// library, and the texts as written (Chinese) under a Chinese locale or where no catalogue
// exists, on real popups.
#include "TestEnvironment.h"
#include "TRVBubbleChildrenPopup.h"
#include "TRVChildrenTipLabel.h"
#include "TRVOperationGraphPopup.h"
#include "TRVTranslations.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QTranslator>
#include <QtGui/QAccessible>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <memory>

namespace {

// A host's own catalogue, for a context of its own.
class HostTranslator : public QTranslator
{
public:
    // Answers for the HostWindow context alone, so "Open" becomes "host:Open" there.
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (qstrcmp(context, "HostWindow") == 0)
            return QStringLiteral("host:") + QString::fromUtf8(sourceText);
        // A null string makes Qt ask the next installed translator. An answer here for every
        // context would hide the library's own catalogue whenever this translator was installed
        // after it.
        return QString();
    }
    // The base class counts as empty until a file is loaded, and installTranslator() returns false
    // for an empty translator.
    bool isEmpty() const override { return false; }
};

// A field left null by an early return in shownTexts() matches neither kSource nor kEnglish, so an
// incomplete reading fails the comparison. The constants are filled by position: a new field needs
// its value at the same place in both, and a place in operator== and toString().
struct Texts
{
    QString closeName;
    QString closeToolTip;
    QString closeDescription;
    QString bubbleDescription;
    QString boxTitle;
    QString boxText;
    QString popupCloseName;
    QString popupCloseToolTip;
    QString popupName;
};

bool operator==(const Texts &a, const Texts &b)
{
    return a.closeName == b.closeName && a.closeToolTip == b.closeToolTip && a.closeDescription == b.closeDescription
            && a.bubbleDescription == b.bubbleDescription && a.boxTitle == b.boxTitle && a.boxText == b.boxText
            && a.popupCloseName == b.popupCloseName && a.popupCloseToolTip == b.popupCloseToolTip
            && a.popupName == b.popupName;
}

// QCOMPARE finds this overload through the argument's namespace and prints both sides with it when
// they differ. Qt Test frees the returned buffer.
char *toString(const Texts &t)
{
    return QTest::toString(QStringList{t.closeName, t.closeToolTip, t.closeDescription, t.bubbleDescription, t.boxTitle,
                                       t.boxText, t.popupCloseName, t.popupCloseToolTip, t.popupName}
                                   .join(QStringLiteral(" | ")));
}

const Texts kSource{QStringLiteral("关闭"),       QStringLiteral("关闭"),
                    QStringLiteral("关闭此建议"), QStringLiteral("单击或按 Enter 键打开建议，按 Esc 键关闭"),
                    QStringLiteral("错误"),       QStringLiteral("未知的打开方式！"),
                    QStringLiteral("关闭"),       QStringLiteral("关闭"),
                    QStringLiteral("消息")};
const Texts kEnglish{QStringLiteral("Close"),
                     QStringLiteral("Close"),
                     QStringLiteral("Closes the suggestion"),
                     QStringLiteral("Click or press Enter to open the suggestion, Esc to close it"),
                     QStringLiteral("Error"),
                     QStringLiteral("Unknown way of opening!"),
                     QStringLiteral("Close"),
                     QStringLiteral("Close"),
                     QStringLiteral("Message")};

} // namespace

// Lets a Texts travel through the test data table. The macro has to stand at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(Texts)

class tst_Translations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void textsFollowLocale_data();
    void textsFollowLocale();
    void installedOnceUntilRemoved();
    void hostTranslatorsStay();

private:
    //! What a bubble (with its message box) and an image popup show, as a screen reader reads them.
    Texts shownTexts();
};

// Runs after each data row too, and after a failed check. The catalogue and the default locale
// belong to the whole process and would otherwise leak into the next row.
void tst_Translations::cleanup()
{
    TRVTranslations::remove();
    QLocale::setDefault(QLocale::system());
}

// Builds its popups anew on each call, so they show the texts of the translators installed at that
// moment. When a window is not exposed or an interface is absent it returns what it has read so
// far.
Texts tst_Translations::shownTexts()
{
    Texts texts;
    QWidget host;
    host.setGeometry(100, 100, 900, 400);
    auto *anchor = new QWidget(&host);
    anchor->setGeometry(100, 40, 800, 30);
    host.show();
    if (!QTest::qWaitForWindowExposed(&host))
        return texts;

    // An unknown channel: the click shows the message box.
    auto *bubble = new TRVBubbleChildrenPopup(&host, nullptr);
    bubble->setContent({{QStringLiteral("type"), QStringLiteral("3")}, {QStringLiteral("value"), QStringLiteral("v")}});
    if (!bubble->showAt(anchor, QStringLiteral("Something")) || !QTest::qWaitForWindowExposed(bubble))
        return texts;
    auto *close = bubble->findChild<QPushButton *>(QStringLiteral("pCloseButton"));
    QAccessibleInterface *closeAccess = QAccessible::queryAccessibleInterface(close);
    QAccessibleInterface *bubbleAccess = QAccessible::queryAccessibleInterface(bubble);
    // Also covers a close button that was not found: a null object has no accessible interface, so
    // close->toolTip() below is not reached with a null pointer.
    if (!closeAccess || !bubbleAccess)
        return texts;
    texts.closeName = closeAccess->text(QAccessible::Name);
    texts.closeToolTip = close->toolTip();
    texts.closeDescription = closeAccess->text(QAccessible::Description);
    texts.bubbleDescription = bubbleAccess->text(QAccessible::Description);

    // Becomes null when the bubble is deleted. If that has not happened 5 seconds after the click,
    // the marker added to boxText makes the comparison fail and shows the reason in its output.
    QPointer<TRVBubbleChildrenPopup> guard(bubble);
    QTimer closer;
    // Looks for the message box every 20 ms. It captures locals by reference, which holds because
    // closer is destroyed before this function returns.
    connect(&closer, &QTimer::timeout, this, [&]() {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            // The list of top-level widgets includes hidden ones.
            if (box && box->isVisible()) {
                texts.boxTitle = box->windowTitle();
                texts.boxText = box->text();
                box->accept();
                closer.stop();
            }
        }
    });
    // Started before the click, so that the box is found and accepted even if the click does not
    // return until the box is closed.
    closer.start(20);
    QTest::mouseClick(bubble->findChild<TRVChildrenTipLabel *>(), Qt::LeftButton);
    // Once the box is closed the bubble closes itself.
    if (!QTest::qWaitFor([&guard] { return guard.isNull(); }, 5000))
        texts.boxText += QStringLiteral(" [the bubble stayed open]");

    // An image popup without a name or a picture: its fallback name and its close button.
    QTemporaryDir dir;
    // The temporary directory is new and empty, so missing.png does not exist. The popup is read
    // without being shown.
    std::unique_ptr<TRVOperationGraphPopup> popup(
            new TRVOperationGraphPopup(QStringLiteral("msg-1"), dir.filePath(QStringLiteral("missing.png")), QString()));
    auto *popupClose = popup->findChild<QPushButton *>();
    QAccessibleInterface *popupAccess = QAccessible::queryAccessibleInterface(popup.get());
    QAccessibleInterface *popupCloseAccess = QAccessible::queryAccessibleInterface(popupClose);
    if (popupAccess && popupCloseAccess) {
        texts.popupName = popupAccess->text(QAccessible::Name);
        texts.popupCloseName = popupCloseAccess->text(QAccessible::Name);
        texts.popupCloseToolTip = popupClose->toolTip();
    }
    return texts;
}

void tst_Translations::textsFollowLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<Texts>("expected");
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << kEnglish;
    // No catalogue of its own: the language's.
    QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom) << kEnglish;
    // A row that expects kSource also expects that no translator is installed; see the first check
    // in textsFollowLocale().
    QTest::newRow("zh_CN: as written") << QLocale(QLocale::Chinese, QLocale::China) << kSource;
    QTest::newRow("zh_TW: as written") << QLocale(QLocale::Chinese, QLocale::Taiwan) << kSource;
    QTest::newRow("de_DE: no catalogue") << QLocale(QLocale::German, QLocale::Germany) << kSource;
    QTest::newRow("C: no language") << QLocale::c() << kSource;
}

void tst_Translations::textsFollowLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(Texts, expected);
    TRVTranslations::install(locale);
    // A catalogue is installed exactly where English is expected: true on both sides for en_GB,
    // false on both for de_DE. This tells "nothing installed" apart from a translator that is
    // installed but finds no text.
    QCOMPARE(TRVTranslations::installed() != nullptr, expected == kEnglish);
    QCOMPARE(shownTexts(), expected);
}

void tst_Translations::installedOnceUntilRemoved()
{
    // By default the locale the host set, or the system's.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Without an argument the default locale decides; it is set just above so that the result does
    // not depend on the machine's language.
    TRVTranslations::install();
    const QTranslator *english = TRVTranslations::installed();
    QVERIFY(english);
    // The catalogue is the language's, "en", although the locale was en_US.
    QCOMPARE(english->language(), QStringLiteral("en"));

    // Once per process: a later call for another language changes nothing.
    TRVTranslations::install(QLocale(QLocale::Chinese, QLocale::China));
    QCOMPARE(TRVTranslations::installed(), english);
    QCOMPARE(shownTexts(), kEnglish);

    TRVTranslations::remove();
    QVERIFY(!TRVTranslations::installed());
    QCOMPARE(shownTexts(), kSource);
    // A second removal, with nothing installed, must not disturb the installation that follows.
    TRVTranslations::remove();

    // The once-only rule lasts until remove(): after it, a new call installs again.
    TRVTranslations::install(QLocale(QLocale::English, QLocale::UnitedKingdom));
    QVERIFY(TRVTranslations::installed());
    QCOMPARE(shownTexts(), kEnglish);
}

void tst_Translations::hostTranslatorsStay()
{
    // Qt asks the translator installed last first, so the order here is after, the library's,
    // before. The library's stands between two of the host's.
    HostTranslator before;
    QVERIFY(QCoreApplication::installTranslator(&before));
    TRVTranslations::install(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(TRVTranslations::installed());
    HostTranslator after;
    QVERIFY(QCoreApplication::installTranslator(&after));

    QCOMPARE(QCoreApplication::translate("HostWindow", "Open"), QStringLiteral("host:Open"));
    // The translator asked first returns null for the library's contexts, so the English catalogue
    // still answers.
    QCOMPARE(shownTexts(), kEnglish);

    TRVTranslations::remove();
    // With this one gone too, "host:Open" can come from the first translator alone.
    QCoreApplication::removeTranslator(&after);
    // The host's first translator is still on the application.
    QCOMPARE(QCoreApplication::translate("HostWindow", "Open"), QStringLiteral("host:Open"));
    QCOMPARE(shownTexts(), kSource);
    QCoreApplication::removeTranslator(&before);
    // With no translator left for the context, the source text comes back unchanged, which shows
    // that the prefix came from the host's translators.
    QCOMPARE(QCoreApplication::translate("HostWindow", "Open"), QStringLiteral("Open"));
}

TRV_TEST_MAIN(tst_Translations)
#include "tst_translations.moc"
