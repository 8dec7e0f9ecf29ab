/*
 * Builds the demo's inbox from one table of messages. messages() gives the table and policy()
 * turns one row into JSON; policies() and write() both walk the table through it, the first into
 * an array in memory, the second into an INI file on disk. File addresses come from the servers
 * passed in and dates from the clock at the time of the call, so nothing is kept between calls and
 * the dates of two calls can differ.
 */
#include "SampleInbox.h"

#include "DemoServers.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QSettings>

// A describe ends with the text of what triggers it and must repeat that text exactly: "Show image
// message" is the label TRVOptionDialog gives its button, "Quarterly" an item of the combo box in
// TRVQueryForm. Change one side alone and the message no longer matches. policy() writes neither
// trigger nor shows; they stay inside the demo.
QList<DemoMessage> SampleInbox::messages()
{
    QList<DemoMessage> list;
    DemoMessage m;

    m = {};
    m.key = QStringLiteral("policy-1-image");
    m.id = QStringLiteral("demo-image");
    m.describe = QStringLiteral("Budget-TRVOptionDialog-QPushButton-Show image message");
    m.fncode = QStringLiteral("OPT-TEMPLATES");
    m.pushType = QStringLiteral("login_user");
    m.file = QStringLiteral("templates.png");
    m.title = QStringLiteral("Cost breakdown templates");
    m.trigger = QStringLiteral("click \"Show image message\" in the options dialog");
    list.append(m);

    m = {};
    m.key = QStringLiteral("policy-2-gif");
    m.id = QStringLiteral("demo-gif");
    m.describe = QStringLiteral("%-TRVQueryForm-QPushButton-Show GIF message"); // any work window
    m.fncode = QStringLiteral("QRY-LIVE");
    m.pushType = QStringLiteral("specify");
    m.file = QStringLiteral("live-totals.gif");
    m.title = QStringLiteral("Live totals");
    m.trigger = QStringLiteral("click \"Show GIF message\" in the query form (wildcard describe)");
    list.append(m);

    // The library's users read Chinese: one message in it, from a button labelled in it.
    m = {};
    m.key = QStringLiteral("policy-8-chinese");
    m.id = QStringLiteral("demo-chinese");
    m.describe = QStringLiteral("Budget-TRVQueryForm-QPushButton-查看定额更新");
    m.fncode = QStringLiteral("QRY-QUOTA");
    m.pushType = QStringLiteral("login_user");
    m.file = QStringLiteral("quota-update.png");
    m.title = QStringLiteral("本月定额已更新");
    m.trigger = QStringLiteral("click \"查看定额更新\" in the query form (a message in Chinese)");
    list.append(m);

    m = {};
    m.key = QStringLiteral("policy-3-web");
    m.id = QStringLiteral("demo-web");
    // The second component, the form name, is empty here, hence the two dashes in a row.
    m.describe = QStringLiteral("Budget--QAction-What's new");
    m.fncode = QStringLiteral("MENU-NEWS");
    m.pushType = QStringLiteral("login_user");
    m.file = QStringLiteral("whats-new.html");
    m.border = true;
    m.title = QStringLiteral("What's new");
    m.trigger = QStringLiteral("press Ctrl+Shift+W (menu Messages > What's new)");
    list.append(m);

    // The reset matters: the web message above set border to true, and if that were kept, this
    // picture would be written as a web address.
    m = {};
    m.key = QStringLiteral("policy-4-broadcast");
    m.id = QStringLiteral("demo-broadcast");
    m.describe = QStringLiteral("Budget-TRVQueryForm-QTabBar-Summary");
    m.fncode = QStringLiteral("QRY-SUMMARY");
    m.pushType = QStringLiteral("broadcast");
    m.file = QStringLiteral("maintenance.png");
    m.title = QStringLiteral("Maintenance");
    m.trigger = QStringLiteral("open the \"Summary\" tab of the query form (broadcast: once per device)");
    list.append(m);

    m = {};
    m.key = QStringLiteral("policy-5-third");
    m.id = QStringLiteral("demo-third");
    m.describe = QStringLiteral("Budget-TRVOptionDialog-DemoRecalcControl-Recalculate");
    m.fncode = QStringLiteral("OPT-RECALC");
    m.pushType = QStringLiteral("login_user");
    m.file = QStringLiteral("recalc-tip.png");
    // The first two runs only advance the counter; the third shows the message.
    m.matchCount = 2;
    m.title = QStringLiteral("Recalculating often?");
    m.trigger = QStringLiteral("use the \"Recalculate\" custom control three times (matchCount 2)");
    list.append(m);

    m = {};
    m.key = QStringLiteral("policy-8-hostevent");
    m.id = QStringLiteral("demo-hostevent");
    m.describe = QStringLiteral("Budget--HostEvent-Project opened"); // raised by the host, not tracked
    m.fncode = QStringLiteral("HOST-PROJECT");
    m.pushType = QStringLiteral("login_user");
    m.file = QStringLiteral("project-tips.png");
    m.title = QStringLiteral("Your project is open");
    m.trigger = QStringLiteral("click \"Open project\": the host raises the event with triggerOperation (held back "
                               "while \"Quiet\" is on)");
    list.append(m);

    // After the reset file stays empty, and that alone makes policy() leave out the window.
    m = {};
    m.key = QStringLiteral("policy-6-nowindow");
    m.id = QStringLiteral("demo-nowindow");
    m.describe = QStringLiteral("Budget-TRVQueryForm-QComboBox-Quarterly");
    m.fncode = QStringLiteral("QRY-PERIOD");
    m.pushType = QStringLiteral("login_user");
    m.trigger = QStringLiteral("choose \"Quarterly\": matched, but the policy has no window, so nothing shows");
    m.shows = false;
    list.append(m);

    // This one has a file, so its policy gets a window and an image; the missing popup comes from
    // the fncode, not from a missing window as above.
    m = {};
    m.key = QStringLiteral("policy-7-reserved");
    m.id = QStringLiteral("demo-1001");
    m.describe = QStringLiteral("Budget-TRVQueryForm-QComboBox-Yearly");
    m.fncode = QStringLiteral("1001");
    m.pushType = QStringLiteral("login_user");
    m.file = QStringLiteral("templates.png");
    m.trigger = QStringLiteral("choose \"Yearly\": fncode 1001 is dropped at load, so nothing matches");
    m.shows = false;
    list.append(m);
    return list;
}

QJsonObject SampleInbox::policy(const DemoMessage &message, const DemoServers &servers)
{
    // One clock reading serves the three dates, so their distances are exact: from lies 24 hours
    // back, end 30 days ahead, createdAt one hour back. Thirty days are 2,592,000,000 ms, more
    // than a 32-bit int holds, so the LL suffix must stay. A double holds such values exactly.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QJsonObject policy{
            {QStringLiteral("id"), message.id},
            {QStringLiteral("messageHash"), QStringLiteral("hash-") + message.id},
            {QStringLiteral("matchCount"), message.matchCount},
            {QStringLiteral("from"), double(now - 24 * 3600 * 1000LL)},
            {QStringLiteral("end"), double(now + 30 * 24 * 3600 * 1000LL)},
            {QStringLiteral("createdAt"), double(now - 3600 * 1000LL)},
            {QStringLiteral("fncodeList"),
             QJsonObject{{QStringLiteral("describe"), message.describe}, {QStringLiteral("fncode"), message.fncode}}},
    };
    // Title and push type belong to the window, so a message without a file loses them too.
    if (message.file.isEmpty())
        return policy;
    QJsonObject window{{QStringLiteral("pushType"), message.pushType},
                       {QStringLiteral("name"), message.title},
                       {QStringLiteral("border"), message.border},
                       {QStringLiteral("target"), servers.fileUrl(QStringLiteral("learn-more.html"))}};
    // A bordered message is a web page, with its address inside the window; a picture's address
    // stands beside the window, in the policy itself.
    if (message.border)
        window.insert(QStringLiteral("url"), servers.fileUrl(message.file));
    else
        policy.insert(QStringLiteral("image"), servers.fileUrl(message.file));
    // Inserting copies the window, so its url must be set before this line.
    policy.insert(QStringLiteral("window"), window);
    return policy;
}

QJsonArray SampleInbox::policies(const DemoServers &servers)
{
    QJsonArray list;
    for (const DemoMessage &message : messages())
        list.append(policy(message, servers));
    return list;
}

bool SampleInbox::write(const QString &inboxPath, const DemoServers &servers)
{
    // QSettings reads a file that already exists, so without this removal old entries would
    // survive beside the new ones.
    QFile::remove(inboxPath);
    QSettings inbox(inboxPath, QSettings::IniFormat);
    for (const DemoMessage &message : messages()) {
        // The host's component stores each policy as bytes in the local 8-bit code page.
        const QString text = QString::fromUtf8(QJsonDocument(policy(message, servers)).toJson(QJsonDocument::Compact));
        inbox.setValue(message.key, text.toLocal8Bit());
    }
    // Values may wait in memory until sync() writes them, so the status is read after it to
    // include a failed write.
    inbox.sync();
    return inbox.status() == QSettings::NoError;
}
