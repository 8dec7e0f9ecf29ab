// The operation key over arbitrary texts: a work window name and the texts of
// a button, a combo box and a tab bar. The key must be the four components in
// one substitution, with the text escaped (quote, then backslash), whatever
// markers, dashes or escapes the texts hold.
#include "FuzzSupport.h"

#include "ITRVUserActionCurWid.h"
#include "TRVBaseControl.h"
#include "TRVControlManger.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QWidget>

#include <cstdlib>

namespace {

class FuzzWorkWindow : public QWidget, public ITRVUserActionCurWid
{
    Q_OBJECT
    Q_INTERFACES(ITRVUserActionCurWid)

public:
    QString curWidName() const override { return name; }
    QString name;
};

TRVControlManger *s_manager = nullptr;
FuzzWorkWindow *s_window = nullptr;
QPushButton *s_button = nullptr;
QComboBox *s_combo = nullptr;
QTabBar *s_tabs = nullptr;

QString escaped(QString text)
{
    text.replace(QLatin1Char('"'), QLatin1String("\\\""));
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return text;
}

void checkKey(QObject *obj)
{
    for (TRVBaseControl *wrapper : s_manager->wrappers()) {
        if (!wrapper->acceptsControl(obj))
            continue;
        const QString key = wrapper->operationKey(obj);
        const QString expected = QStringLiteral("%1-%2-%3-%4")
                                         .arg(s_window->name, s_manager->formName(wrapper->classNamePath(obj)),
                                              QLatin1String(obj->metaObject()->className()),
                                              escaped(wrapper->controlText(obj)));
        if (key != expected)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    TrvFuzz::init("fuzz_opkey");
    s_manager = new TRVControlManger;
    s_manager->init();
    s_window = new FuzzWorkWindow;
    s_button = new QPushButton(s_window);
    s_combo = new QComboBox(s_window);
    s_tabs = new QTabBar(s_window);
    // Activation makes it the current work window, as a host's window is.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(s_window, &activate);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = TrvFuzz::split(data, size, 4);
    s_window->name = QString::fromUtf8(parts.at(0));
    if (s_manager->currentWidgetName() != s_window->name)
        std::abort();

    s_button->setText(QString::fromUtf8(parts.at(1)));
    s_combo->clear();
    s_combo->addItem(QString::fromUtf8(parts.at(2)));
    while (s_tabs->count())
        s_tabs->removeTab(0);
    s_tabs->addTab(QString::fromUtf8(parts.at(3)));
    s_tabs->setCurrentIndex(0);

    checkKey(s_button);
    checkKey(s_combo);
    checkKey(s_tabs);
    return 0;
}

#include "fuzz_opkey.moc"
