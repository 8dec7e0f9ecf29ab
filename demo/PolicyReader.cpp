/*
 * Turns a JSON policy into typed values and, alongside them, an ordered list of notes on how those
 * values came about. The constructor does the reading: it takes the inbox times silently, settles
 * the operation binding, then goes through the top-level fields and leaves the presentation to
 * readWindow. readText and readTime fetch a value and note it in one step, falling back to empty
 * text or 0 on a wrong type. The accessors work on that finished state. describeNotes needs no
 * policy, so an operation key can be examined alone.
 */
#include "PolicyReader.h"

#include "TRVMessageFileName.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonValue>

#include <cmath>
#include <limits>

namespace {

// The phrases carry their article because callers drop them straight into a sentence: a text where
// a number is due gives "is a string, not a number".
QString jsonType(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("undefined");
}

// Fixing the zone to UTC keeps the result independent of the machine's own time zone; 0 gives
// 1970-01-01 00:00:00 UTC.
QString utc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss 'UTC'"));
}

// A number as the library turns it into milliseconds: truncated toward zero, kept inside 64 bits.
qint64 toMilliseconds(double value, bool *clamped)
{
    *clamped = false;
    // NaN compares false with both limits below, so without this test it would reach the integer
    // cast, which is undefined for it.
    if (std::isnan(value)) {
        *clamped = true;
        return 0;
    }
    // Just under 2^63 (about 9.223e18), because casting a double outside the qint64 range is
    // undefined. A value beyond it goes to the end of the range: 1e19 becomes the largest qint64.
    const double limit = 9.2e18;
    if (value > limit || value < -limit) {
        *clamped = true;
        return value > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    // The cast drops the fraction, and converting back shows whether there was one: 1500.7 gives
    // 1500, which differs from 1500.7, so clamped is set; a plain 1500 comes back equal.
    const qint64 ms = qint64(value);
    *clamped = double(ms) != value;
    return ms;
}

// Silent counterpart of readTime: it yields the same number but no note, so from and end are not
// noted twice. A missing key or a value that is not a number gives 0.
qint64 inboxTime(const QJsonObject &object, const QString &key)
{
    if (!object.contains(key))
        return 0;
    bool clamped;
    return toMilliseconds(object.value(key).toDouble(0.0), &clamped);
}

// Keys the constructor's last loop passes without remark. A newly read field must be added here
// too, or it is noted both as read and as ignored. The comparison is exact, so "MatchCount" counts
// as unknown.
const QStringList knownTop{QStringLiteral("id"),         QStringLiteral("messageHash"), QStringLiteral("matchCount"),
                           QStringLiteral("from"),       QStringLiteral("end"),         QStringLiteral("createdAt"),
                           QStringLiteral("fncodeList"), QStringLiteral("window"),      QStringLiteral("image")};
// The same for keys inside "window". "image" is absent because readWindow has a note of its own
// for it there.
const QStringList knownWindow{QStringLiteral("pushType"), QStringLiteral("name"), QStringLiteral("border"),
                              QStringLiteral("target"), QStringLiteral("url")};

} // namespace

// The inbox times are stored before the early return for 1001, so isDue still answers for a
// dropped policy, while later fields such as matchCount and the window keep their defaults. Notes
// are appended in reading order, which is the order notes() returns.
PolicyReader::PolicyReader(const QJsonDocument &document)
{
    // A null document leaves m_valid false and the notes empty. An array, by contrast, counts as
    // valid and is read on as an empty object, with its absent fields noted.
    if (document.isNull())
        return;
    m_valid = true;
    const QJsonObject policy = document.object();
    if (!document.isObject())
        note(QStringLiteral("(document)"), FieldNote::Warning,
             QStringLiteral("valid JSON but not an object: the library reads it as an empty object"));
    // Named in reports even when the policy is dropped before the library reads them.
    m_id = policy.value(QStringLiteral("id")).toString();
    // The chained lookups tolerate gaps: a missing or mistyped fncodeList becomes an empty object
    // and then empty text. This value remains when "fncode" is absent or 1001; otherwise readText
    // sets it again with a note.
    m_describe = policy.value(QStringLiteral("fncodeList")).toObject().value(QStringLiteral("describe")).toString();
    m_inboxFrom = inboxTime(policy, QStringLiteral("from"));
    m_inboxEnd = inboxTime(policy, QStringLiteral("end"));

    // The operation binding comes first: fncode 1001 drops the whole policy.
    if (policy.contains(QStringLiteral("fncodeList"))) {
        const QJsonValue v = policy.value(QStringLiteral("fncodeList"));
        if (!v.isObject())
            note(QStringLiteral("fncodeList"), FieldNote::Ignored,
                 QStringLiteral("is %1, not an object (it is one object, not an array): no binding").arg(jsonType(v)));
        // A value that is not an object becomes an empty one here, so the loop and the test for
        // both keys find nothing, and the note above is the only one.
        const QJsonObject list = v.toObject();
        for (const QString &key : list.keys()) {
            if (key != QLatin1String("describe") && key != QLatin1String("fncode"))
                note(QStringLiteral("fncodeList.") + key, FieldNote::Ignored,
                     QStringLiteral("not a field the library reads"));
        }
        // Presence counts here, not type. A numeric 1001 passes this test, but readText turns it
        // into empty text, which does not equal "1001": the policy is kept, with a binding whose
        // fncode is empty.
        if (list.contains(QStringLiteral("describe")) && list.contains(QStringLiteral("fncode"))) {
            const QString fncode = readText(list, QStringLiteral("fncode"), QStringLiteral("fncodeList.fncode"));
            if (fncode == QLatin1String("1001")) {
                m_dropped1001 = true;
                note(QStringLiteral("fncodeList.fncode"), FieldNote::Warning,
                     QStringLiteral("\"1001\": the library drops the whole policy (no record, no binding)"));
                return;
            }
            m_hasBinding = true;
            m_fncode = fncode;
            m_describe = readText(list, QStringLiteral("describe"), QStringLiteral("fncodeList.describe"));
            m_notes.append(describeNotes(m_describe));
        } else if (v.isObject()) {
            note(QStringLiteral("fncodeList"), FieldNote::Warning,
                 QStringLiteral(
                         "needs both \"describe\" and \"fncode\": the message is kept but no operation shows it"));
        }
    } else {
        note(QStringLiteral("fncodeList"), FieldNote::Missing, QStringLiteral("no operation can show this message"));
    }

    // Yields the same text as the silent read near the top, this time with a note. readText says
    // nothing about an absent key, so the missing case is noted separately.
    m_id = readText(policy, QStringLiteral("id"), QStringLiteral("id"));
    if (!policy.contains(QStringLiteral("id")))
        note(QStringLiteral("id"), FieldNote::Missing, QStringLiteral("empty id: no display counter entry, never shown"));
    m_messageHash = readText(policy, QStringLiteral("messageHash"), QStringLiteral("messageHash"));
    if (!policy.contains(QStringLiteral("messageHash")))
        note(QStringLiteral("messageHash"), FieldNote::Missing, QStringLiteral("empty; only broadcasts use it"));

    if (policy.contains(QStringLiteral("matchCount"))) {
        const QJsonValue v = policy.value(QStringLiteral("matchCount"));
        m_matchCount = v.toInt(0);
        if (!v.isDouble())
            note(QStringLiteral("matchCount"), FieldNote::Clamped, QStringLiteral("is %1: read as 0").arg(jsonType(v)));
        else if (double(m_matchCount) != v.toDouble())
            note(QStringLiteral("matchCount"), FieldNote::Clamped,
                 QStringLiteral("%1 is not a 32-bit integer: read as 0").arg(v.toDouble()));
        else if (m_matchCount < 0)
            note(QStringLiteral("matchCount"), FieldNote::Warning,
                 QStringLiteral("%1: below 0, the message is never shown").arg(m_matchCount));
        else
            note(QStringLiteral("matchCount"), FieldNote::Read,
                 QStringLiteral("%1: shown at matching operation number %2").arg(m_matchCount).arg(m_matchCount + 1));
    } else {
        note(QStringLiteral("matchCount"), FieldNote::Missing, QStringLiteral("0: shown at the first matching operation"));
    }

    // from and end are stored a second time, now with notes. isDue uses the m_inbox pair instead;
    // the two pairs can differ only for a dropped policy, where these stay 0.
    m_from = readTime(policy, QStringLiteral("from"));
    m_end = readTime(policy, QStringLiteral("end"));
    m_createdAt = readTime(policy, QStringLiteral("createdAt"));
    // readTime has already noted the absent key and its 0; this second note adds the consequence.
    // A missing createdAt likewise gets two notes, because its 0 meets the next test.
    if (!policy.contains(QStringLiteral("end")))
        note(QStringLiteral("end"), FieldNote::Warning, QStringLiteral("missing: the library removes the policy at load"));
    if (m_createdAt <= 0)
        note(QStringLiteral("createdAt"), FieldNote::Warning,
             QStringLiteral("%1: a message created at 0 or before is never chosen").arg(m_createdAt));

    readWindow(policy);

    // An "image" without a "window" passes here, being a known key; readWindow has already noted
    // it.
    for (const QString &key : policy.keys()) {
        if (!knownTop.contains(key))
            note(key, FieldNote::Ignored, QStringLiteral("not a field the library reads"));
    }
}

// The border, url and image must be set before the checks at the end, because fileName() picks its
// address from them. Without a "window" the function leaves early and even the top-level image
// stays unread.
void PolicyReader::readWindow(const QJsonObject &policy)
{
    if (!policy.contains(QStringLiteral("window"))) {
        note(QStringLiteral("window"), FieldNote::Missing,
             QStringLiteral("no presentation: no file name, the message is never shown"));
        if (policy.contains(QStringLiteral("image")))
            note(QStringLiteral("image"), FieldNote::Ignored, QStringLiteral("read only when \"window\" is present"));
        return;
    }
    // Set on the mere presence of the key, so "window": null counts as having one; the object
    // taken from it is then empty, and pushType and border are noted as missing.
    m_hasWindow = true;
    const QJsonValue wv = policy.value(QStringLiteral("window"));
    if (!wv.isObject())
        note(QStringLiteral("window"), FieldNote::Warning,
             QStringLiteral("is %1, not an object: every presentation field is empty").arg(jsonType(wv)));
    const QJsonObject window = wv.toObject();

    if (window.contains(QStringLiteral("pushType"))) {
        // A value of the wrong type gets two notes: readText reports the type and returns empty
        // text, which then falls into the last branch. m_pushType keeps its initial Broadcast
        // there.
        const QString type = readText(window, QStringLiteral("pushType"), QStringLiteral("window.pushType"));
        if (type == QLatin1String("broadcast"))
            m_pushType = Broadcast;
        else if (type == QLatin1String("login_user"))
            m_pushType = LoginUser;
        else if (type == QLatin1String("specify"))
            m_pushType = Specify;
        else
            note(QStringLiteral("window.pushType"), FieldNote::Ignored,
                 QStringLiteral("\"%1\" is none of broadcast, login_user, specify (exact case): the type stays "
                                "broadcast, shown once per device")
                         .arg(type));
    } else {
        note(QStringLiteral("window.pushType"), FieldNote::Missing,
             QStringLiteral("the type stays broadcast: shown once per device, for whichever user meets it first"));
    }
    // readText is silent when name, target, url or image is absent. For the address in use, the
    // file name check further down makes the effect visible.
    m_name = readText(window, QStringLiteral("name"), QStringLiteral("window.name"));
    if (window.contains(QStringLiteral("border"))) {
        const QJsonValue b = window.value(QStringLiteral("border"));
        // toBool does not convert other types: the text "true" and the number 1 both give false,
        // which selects the image popup.
        m_border = b.toBool(false);
        note(QStringLiteral("window.border"), b.isBool() ? FieldNote::Read : FieldNote::Clamped,
             b.isBool() ? (m_border ? QStringLiteral("true: web-content popup fed from \"url\"")
                                    : QStringLiteral("false: image popup fed from \"image\""))
                        : QStringLiteral("is %1, not a boolean: read as false (image popup)").arg(jsonType(b)));
    } else {
        note(QStringLiteral("window.border"), FieldNote::Missing, QStringLiteral("false: image popup fed from \"image\""));
    }
    m_target = readText(window, QStringLiteral("target"), QStringLiteral("window.target"));
    m_url = readText(window, QStringLiteral("url"), QStringLiteral("window.url"));
    m_image = readText(policy, QStringLiteral("image"), QStringLiteral("image"));
    if (window.contains(QStringLiteral("image")))
        note(QStringLiteral("window.image"), FieldNote::Ignored,
             QStringLiteral("\"image\" must stand at the top level, beside \"window\""));
    for (const QString &key : window.keys()) {
        if (!knownWindow.contains(key) && key != QLatin1String("image"))
            note(QStringLiteral("window.") + key, FieldNote::Ignored, QStringLiteral("not a field the library reads"));
    }

    // Only the address that border selects is judged, and the note is filed under that field: with
    // border true, an image alone does not help and window.url is the field reported. Emptiness is
    // tested first so that it gets its own wording instead of a refusal.
    const QString used = m_border ? QStringLiteral("window.url") : QStringLiteral("image");
    if (fileName().isEmpty())
        note(used, FieldNote::Warning, QStringLiteral("gives an empty file name: nothing is downloaded or shown"));
    else if (!hasPlainFileName())
        note(used, FieldNote::Warning,
             QStringLiteral("file name \"%1\" is refused (%2): nothing is downloaded or shown")
                     .arg(fileName(), fileNameRefusal()));
    else
        note(used, FieldNote::Read, QStringLiteral("file \"%1\" in the user folder").arg(fileName()));
    // endsWith is case-sensitive by default, so only the all-capitals ending is caught; "a.gif"
    // and "a.Gif" draw no note.
    if (!m_border && fileName().endsWith(QLatin1String(".GIF")))
        note(QStringLiteral("image"), FieldNote::Warning,
             QStringLiteral("\".GIF\" in capitals shows as a still picture; write \".gif\""));
    if (m_border && m_target.isEmpty() == false)
        note(QStringLiteral("window.target"), FieldNote::Ignored,
             QStringLiteral("the web popup follows the page's own links"));
}

// Nothing is merged or replaced, so one field can hold several notes, such as a Read followed by a
// Warning.
void PolicyReader::note(const QString &field, FieldNote::Verdict verdict, const QString &detail)
{
    m_notes.append({field, verdict, detail});
}

// key is looked up in the object, while field is the label in the notes: "url" is reported as
// "window.url". An absent key gives empty text without a note, so a caller that cares must test
// contains itself; a present but empty string is noted as read.
QString PolicyReader::readText(const QJsonObject &object, const QString &key, const QString &field)
{
    if (!object.contains(key))
        return QString();
    const QJsonValue v = object.value(key);
    if (!v.isString()) {
        note(field, FieldNote::Clamped, QStringLiteral("is %1, not a string: read as the empty text").arg(jsonType(v)));
        return QString();
    }
    note(field, FieldNote::Read, QStringLiteral("\"%1\"").arg(v.toString()));
    return v.toString();
}

// The key doubles as the label in the notes, so this suits top-level fields; a nested one would be
// reported without its prefix.
qint64 PolicyReader::readTime(const QJsonObject &object, const QString &key)
{
    if (!object.contains(key)) {
        note(key, FieldNote::Missing, QStringLiteral("0 (1970-01-01)"));
        return 0;
    }
    const QJsonValue v = object.value(key);
    if (!v.isDouble()) {
        note(key, FieldNote::Clamped, QStringLiteral("is %1, not a number: read as 0").arg(jsonType(v)));
        return 0;
    }
    bool clamped;
    const qint64 ms = toMilliseconds(v.toDouble(), &clamped);
    note(key, clamped ? FieldNote::Clamped : FieldNote::Read,
         QStringLiteral("%1 ms = %2%3").arg(ms).arg(utc(ms), clamped ? QStringLiteral(" (truncated)") : QString()));
    return ms;
}

// Worked out on each call from the border, url and image, so nothing needs refreshing when they
// change, but a call before they are read gives a premature answer.
QString PolicyReader::fileName() const
{
    return TRVMessageFileName::fromAddress(m_border ? m_url : m_image);
}

bool PolicyReader::hasPlainFileName() const
{
    return TRVMessageFileName::isAcceptable(fileName());
}

QString PolicyReader::fileNameRefusal() const
{
    const TRVMessageFileName::Verdict verdict = TRVMessageFileName::check(fileName());
    return verdict == TRVMessageFileName::Acceptable ? QString() : TRVMessageFileName::describe(verdict);
}

// The words are the same ones readWindow compares with. A value outside the enum gives empty text.
QString PolicyReader::pushTypeName(PushType type)
{
    switch (type) {
    case Broadcast:
        return QStringLiteral("broadcast");
    case LoginUser:
        return QStringLiteral("login_user");
    case Specify:
        return QStringLiteral("specify");
    }
    return QString();
}

// describeNotes looks for an exact, case-sensitive match, and a form outside this list draws a
// warning. No entry contains a dash, so each survives the split there as a single part.
QStringList PolicyReader::formNames()
{
    return {QStringLiteral("TRVCustomNewBidWizardForm"), QStringLiteral("TRVNewJobWizardForm"),
            QStringLiteral("TRVNewProjWizardFrame"),     QStringLiteral("TRVOptionDialog"),
            QStringLiteral("TRVQssDockTreeWidget"),      QStringLiteral("TRVQueryForm"),
            QStringLiteral("TRVSaveFileDialog"),         QStringLiteral("TRVUnifiedQssDockTreeWidget"),
            QStringLiteral("DNMJobSelectFromTRVDlg"),    QStringLiteral("DNMPeriodSelectDlg"),
            QStringLiteral("Qtitan::RibbonBar"),         QStringLiteral("Qtitan::RibbonStatusBar")};
}

// Splits the key at its dashes and remarks on the parts in order.
// "Budget-TRVOptionDialog-QPushButton-OK" gives window Budget, form TRVOptionDialog, class
// QPushButton and text OK. Empty parts are kept, so "--QPushButton-OK" has an empty window and
// form but still four parts.
QList<FieldNote> PolicyReader::describeNotes(const QString &describe)
{
    QList<FieldNote> notes;
    const QString field = QStringLiteral("operation key");
    const QStringList parts = describe.split(QLatin1Char('-'));
    // Tested before the count, because splitting an empty text gives one empty part and would be
    // reported as a key with one part.
    if (describe.isEmpty()) {
        notes.append({field, FieldNote::Warning, QStringLiteral("the describe is empty: no operation produces it")});
        return notes;
    }
    // Leaving here also protects the indexing below, since at(2) needs at least three parts.
    if (parts.size() < 4) {
        notes.append({field, FieldNote::Warning,
                      QStringLiteral("has %1 dash-separated part(s); operation keys read window-form-class-text, "
                                     "so at least four")
                              .arg(parts.size())});
        return notes;
    }
    const QString window = parts.at(0);
    const QString form = parts.at(1);
    const QString cls = parts.at(2);
    // Only the control text may hold dashes, because everything from the fourth part on is joined
    // again: "Budget--QToolButton-Save-as" gives the text "Save-as". A dash in the window name
    // would shift the form, class and text.
    const QString text = parts.mid(3).join(QLatin1Char('-'));
    if (window == QLatin1String("%"))
        notes.append({field, FieldNote::Read,
                      QStringLiteral("wildcard: matches this control in every work window "
                                     "(and with no work window)")});
    else if (window.isEmpty())
        notes.append({field, FieldNote::Read, QStringLiteral("empty window: matches only when no work window is current")});
    else
        notes.append({field, FieldNote::Read,
                      QStringLiteral("work window \"%1\" (what the host's curWidName() returns)").arg(window)});
    // A window such as "%Budget" gets this warning in addition to the work window note above, as
    // it is taken literally.
    if (window.contains(QLatin1Char('%')) && window != QLatin1String("%"))
        notes.append({field, FieldNote::Warning, QStringLiteral("only a window part that is exactly \"%\" is a wildcard")});
    if (form.isEmpty())
        notes.append({field, FieldNote::Read, QStringLiteral("no form: the control lies in no form the library names")});
    else if (formNames().contains(form))
        notes.append({field, FieldNote::Read, QStringLiteral("form \"%1\" (from the form-name table)").arg(form)});
    else
        notes.append(
                {field, FieldNote::Warning,
                 QStringLiteral("form \"%1\" is not in the form-name table; it can only come from the class below a "
                                "TRVCustomTitleFrame or TRVCustomTitleDialog")
                         .arg(form)});
    const QStringList tracked{QStringLiteral("QPushButton"), QStringLiteral("QToolButton"),
                              QStringLiteral("QCheckBox"),   QStringLiteral("QRadioButton"),
                              QStringLiteral("QAction"),     QStringLiteral("QComboBox"),
                              QStringLiteral("QTabBar")};
    if (cls.isEmpty())
        notes.append({field, FieldNote::Warning, QStringLiteral("the class part is empty: no control produces it")});
    else if (tracked.contains(cls))
        notes.append({field, FieldNote::Read, QStringLiteral("class \"%1\"").arg(cls)});
    else
        notes.append({field, FieldNote::Read,
                      QStringLiteral("class \"%1\": a host class (a button subclass or a custom "
                                     "control); write its exact class name")
                              .arg(cls)});
    if (cls == QLatin1String("QAction"))
        notes.append({field, FieldNote::Read,
                      QStringLiteral("actions are reported only when their keyboard shortcut "
                                     "triggers them, not on a menu click")});
    notes.append({field, FieldNote::Read, QStringLiteral("control text \"%1\"").arg(text)});
    // In keys a quote appears as \\" and a backslash doubled.
    for (int i = 0; i < text.size(); ++i) {
        // Looks at the two characters before the quote, which must both be backslashes. In a\\"b
        // the quote is at index 3 and mid(1, 2) gives the pair, so it passes. At index 0 or 1
        // there is no room for a pair, and the slice then includes the quote itself, so the test
        // reports it as unescaped.
        if (text.at(i) == QLatin1Char('"') && !text.mid(qMax(0, i - 2), 2).startsWith(QLatin1String("\\\\"))) {
            notes.append({field, FieldNote::Warning,
                          QStringLiteral("a double quote in the text appears as \\\\\" in operation keys; this one is "
                                         "not escaped and cannot match")});
            // One note is enough, however many such quotes follow.
            break;
        }
    }
    if (text.contains(QLatin1Char('&')))
        notes.append({field, FieldNote::Warning,
                      QStringLiteral("an \"&\" mnemonic is part of the text only if the "
                                     "control's text() keeps it")});
    return notes;
}
