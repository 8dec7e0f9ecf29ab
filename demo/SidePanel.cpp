/*
 * Shows the demo's events as text in six read-only views stacked in a splitter. Log lines, library
 * messages, requests and host events come in through the add methods, which stamp most lines with
 * the time and choose the view. Signals of the library's notifier arrive through the slots, which
 * all pass to addSignal(). That method also keeps each signal in a list, so that code can check
 * what was heard without reading the view.
 */
#include "SidePanel.h"

#include <QtCore/QTime>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QVBoxLayout>

namespace {

QString now()
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
}

// Credentials never reach the screen: only their scheme and whether the server took them.
QString describeAuthorization(const RecordedRequest &r)
{
    const QByteArray auth = r.header("Authorization");
    if (auth.isNull())
        return QStringLiteral("no Authorization");
    // Keeps the part before the first space: "Bearer abc" gives "Bearer". A value without a space
    // has no scheme to show, so the fixed word "code" stands in for it and the value itself stays
    // hidden.
    const QByteArray scheme = auth.contains(' ') ? auth.left(auth.indexOf(' ')) : QByteArray("code");
    return QStringLiteral("Authorization: %1 …").arg(QString::fromLatin1(scheme));
}

} // namespace

// The label and views start without a parent; the layouts and the splitter take them over below,
// so Qt deletes them with the panel.
SidePanel::SidePanel(QWidget *parent)
    : QWidget(parent)
    , m_lastMatch(new QLabel(tr("No operation matched yet.")))
    , m_operations(makeView(400))
    , m_whyNot(makeView(400))
    , m_requests(makeView(400))
    , m_log(makeView(600))
    , m_host(makeView(200))
    , m_signals(makeView(200))
{
    m_lastMatch->setWordWrap(true);
    m_lastMatch->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_lastMatch->setStyleSheet(
            QStringLiteral("QLabel { background: #eef6ff; border: 1px solid #b9d4ee; padding: 4px; }"));

    auto *operations = new QWidget;
    auto *opLayout = new QVBoxLayout(operations);
    opLayout->setContentsMargins(0, 0, 0, 0);
    opLayout->addWidget(m_lastMatch);
    opLayout->addWidget(m_operations);

    auto *splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(section(tr("Operations: keys and matched fncodes"), operations));
    splitter->addWidget(section(tr("Why not shown (display and push categories)"), m_whyNot));
    splitter->addWidget(section(tr("Requests the local servers received"), m_requests));
    splitter->addWidget(section(tr("Diagnostic log: new lines of messageLog.txt"), m_log));
    splitter->addWidget(section(tr("Host callbacks and opened links"), m_host));
    splitter->addWidget(section(tr("Library signals (notifier of the control interface)"), m_signals));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(splitter);
    setMinimumWidth(520);
}

QPlainTextEdit *SidePanel::makeView(int lines)
{
    auto *view = new QPlainTextEdit;
    view->setReadOnly(true);
    // Past this count the oldest blocks are dropped. A block is one line of text, not one entry,
    // so a request with its authorization and body uses up at least three.
    view->setMaximumBlockCount(lines);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(8);
    view->setFont(font);
    return view;
}

QWidget *SidePanel::section(const QString &title, QWidget *content)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 2, 0, 2);
    // The label is rich text because of the bold tags, so the title is escaped to keep its own
    // characters literal.
    auto *label = new QLabel(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()));
    layout->addWidget(label);
    layout->addWidget(content);
    return box;
}

// Each line goes to the log view first, matched or not. For "action =
// Budget-TRVQueryForm-QTabBar-Summary    fncode = QRY-SUMMARY" the key is the text between the two
// markers and the fncode the rest; anything before "action = " is left out of the operations.
void SidePanel::addLogLine(const QString &line)
{
    m_log->appendPlainText(line);
    const int at = line.indexOf(QLatin1String("action = "));
    if (at < 0)
        return;
    // The markers are 9 and 13 characters long, spaces included; change the text and the number
    // together.
    const QString rest = line.mid(at + 9);
    // The search runs from the end because a key holds free text from controls. Without this
    // marker the whole rest is the key and the fncode stays empty.
    const int gap = rest.lastIndexOf(QLatin1String("    fncode = "));
    const QString key = gap >= 0 ? rest.left(gap) : rest;
    const QString fncode = gap >= 0 ? rest.mid(gap + 13) : QString();
    m_operations->appendPlainText(QStringLiteral("%1 MATCH  %2  ->  fncode %3").arg(now(), key, fncode));
    m_lastMatch->setText(
            tr("Last match: <b>%1</b> &rarr; fncode <b>%2</b>").arg(key.toHtmlEscaped(), fncode.toHtmlEscaped()));
}

void SidePanel::addLibraryMessage(const QString &category, const QString &message)
{
    const QString shortName = category.section(QLatin1Char('.'), -1);
    // A single arg() call fills all the places at once, so a "%" in the message, as in a wildcard
    // key, is not taken for a place to fill.
    const QString line = QStringLiteral("%1 [%2] %3").arg(now(), shortName, message);
    // Only the last part of the dotted category decides the view; an unknown one falls through to
    // the log, so no message is lost.
    if (shortName == QLatin1String("display") || shortName == QLatin1String("push"))
        m_whyNot->appendPlainText(line);
    else if (shortName == QLatin1String("tracking"))
        m_operations->appendPlainText(line);
    else
        m_log->appendPlainText(line);
}

void SidePanel::addRequest(const RecordedRequest &r)
{
    QString line = QStringLiteral("%1 %2  %3 %4%5  -> %6 %7")
                           .arg(now(), r.server, QString::fromLatin1(r.method), QString::fromUtf8(r.path),
                                r.query.isEmpty() ? QString() : QStringLiteral("?") + QString::fromUtf8(r.query))
                           .arg(r.status)
                           .arg(r.verdict);
    if (r.server != QLatin1String("files"))
        line += QStringLiteral("\n      %1").arg(describeAuthorization(r));
    // Bodies are shown for receipts only, on a line of their own.
    if (r.server == QLatin1String("receipts") && !r.body.isEmpty())
        line += QStringLiteral("\n      body: %1").arg(QString::fromUtf8(r.body));
    m_requests->appendPlainText(line);
}

void SidePanel::addHostEvent(const QString &text)
{
    m_host->appendPlainText(QStringLiteral("%1 %2").arg(now(), text));
}

// Call this once per notifier: a second call connects again, and each signal would then be listed
// twice. The signatures are compared as text at run time, so a changed signal still compiles and
// only gives a warning.
void SidePanel::watchNotifier(QObject *notifier)
{
    connect(notifier, SIGNAL(messageShown(QString, QString)), this, SLOT(onMessageShown(QString, QString)));
    connect(notifier, SIGNAL(messageClicked(QString)), this, SLOT(onMessageClicked(QString)));
    connect(notifier, SIGNAL(messageClosed(QString)), this, SLOT(onMessageClosed(QString)));
    connect(notifier, SIGNAL(messageHeldBack(QString, QString)), this, SLOT(onMessageHeldBack(QString, QString)));
    connect(notifier, SIGNAL(pushShown(QString)), this, SLOT(onPushShown(QString)));
    connect(notifier, SIGNAL(pushDropped(QString, QString)), this, SLOT(onPushDropped(QString, QString)));
}

void SidePanel::addSignal(const QString &name, const QStringList &arguments)
{
    // The list has no limit, unlike the view, so early signals stay available after their lines
    // have been dropped.
    m_signalEvents.append(name + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
    m_signals->appendPlainText(QStringLiteral("%1 %2(%3)").arg(now(), name, arguments.join(QLatin1String(", "))));
}

void SidePanel::onMessageShown(const QString &id, const QString &kind)
{
    addSignal(QStringLiteral("messageShown"), {id, kind});
}

void SidePanel::onMessageClicked(const QString &id)
{
    addSignal(QStringLiteral("messageClicked"), {id});
}

void SidePanel::onMessageClosed(const QString &id)
{
    addSignal(QStringLiteral("messageClosed"), {id});
}

void SidePanel::onMessageHeldBack(const QString &id, const QString &reason)
{
    addSignal(QStringLiteral("messageHeldBack"), {id, reason});
}

void SidePanel::onPushShown(const QString &patternId)
{
    addSignal(QStringLiteral("pushShown"), {patternId});
}

void SidePanel::onPushDropped(const QString &patternId, const QString &reason)
{
    addSignal(QStringLiteral("pushDropped"), {patternId, reason});
}
