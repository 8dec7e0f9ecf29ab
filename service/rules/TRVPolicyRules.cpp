/*
 * Turns the JSON of one policy into an OperationMessage and judges whether such a record may be
 * shown for an operation. readPolicy handles the binding first, because it can end the reading,
 * then the plain fields, then the window. When the caller passes a list, Notes describes the
 * outcome from the record just filled, so the notes have to follow the assignments. candidateTest
 * judges a filled record, while counterEntry and readCounter write and read the list that counts
 * its matching operations. wildcardKey and keyTails serve the lookup of an operation key among the
 * bindings.
 */
#include "TRVPolicyRules.h"

#include "TRVMessageFileName.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonValue>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Key names match by exact case, as QJsonObject lookups do: a policy with "CreatedAt" gets one
// note for an unknown field and another for the missing "createdAt".
const QString kFrom = QStringLiteral("from");
const QString kEnd = QStringLiteral("end");
const QString kCreatedAt = QStringLiteral("createdAt");
const QString kMatchCount = QStringLiteral("matchCount");
const QString kId = QStringLiteral("id");
const QString kMessageHash = QStringLiteral("messageHash");
const QString kFncodeList = QStringLiteral("fncodeList");
const QString kDescribe = QStringLiteral("describe");
const QString kFncode = QStringLiteral("fncode");
// Compared as text. A JSON number 1001 does not match, because toString gives the empty text for
// anything but a string.
const QString kDroppedFncode = QStringLiteral("1001");
const QString kWindow = QStringLiteral("window");
const QString kPushType = QStringLiteral("pushType");
const QString kName = QStringLiteral("name");
const QString kAlt = QStringLiteral("alt");
const QString kBorder = QStringLiteral("border");
const QString kTarget = QStringLiteral("target");
const QString kUrl = QStringLiteral("url");
const QString kImage = QStringLiteral("image");

// Items of a display counter entry.
enum CounterItem { CounterLimit = 1, CounterValue = 2, CounterItems = 4 };

// Milliseconds from a JSON number, truncated toward zero. Values beyond qint64
// are clamped instead of converted undefinedly; NaN and non-numbers read 0.
qint64 toMSecs(const QJsonValue &value)
{
    const double number = value.toDouble(0.0);
    if (std::isnan(number))
        return 0;
    // 2^63 is exactly representable; every double below it and above -2^63 fits.
    constexpr double limit = 9223372036854775808.0;
    // The clamps must run before the cast below, which is undefined for a double outside qint64.
    // 1e19 ends here and gives the largest qint64.
    if (number >= limit)
        return std::numeric_limits<qint64>::max();
    if (number <= -limit)
        return std::numeric_limits<qint64>::min();
    // The cast drops the fraction: 1500.9 gives 1500 and -2.9 gives -2.
    return qint64(number);
}

// An integer as QJsonValue::toInt reads it (a fraction reads 0), but clamped to
// the range of int instead of falling back to 0.
int toClampedInt(const QJsonValue &value)
{
    const double number = value.toDouble(0.0);
    if (std::isnan(number))
        return 0;
    // The range is tested before the fraction, so 3000000000 gives 2147483647, and so does
    // 2147483647.5 although it is not whole.
    if (number >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (number <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    // Only a value strictly inside the int range gets here, so the cast is defined. 3.0 gives 3,
    // while 2.5 differs from its truncation and gives 0.
    return std::trunc(number) == number ? int(number) : 0;
}

QString jsonType(const QJsonValue &value)
{
    // Every type has its own case and there is no default, so a compiler can warn when an
    // enumerator is not handled. Undefined leaves the switch for the return below it.
    switch (value.type()) {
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

QString utc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss 'UTC'"));
}

// The notes of one reading; every call is skipped when nobody asked for notes.
class Notes
{
public:
    // The list is borrowed: it has to outlive this object. Null means that no notes are wanted.
    explicit Notes(QStringList *list)
        : m_list(list)
    {
    }
    // Callers test this before calling any other method, since add uses the pointer without a
    // check. The test also spares them building the texts.
    explicit operator bool() const { return m_list != nullptr; }
    void add(const QString &field, const char *what, const QString &detail) const
    {
        // The form is "field: what, detail", for example "id: missing, the empty text".
        m_list->append(field + QLatin1String(": ") + QLatin1String(what) + QLatin1String(", ") + detail);
    }
    // A text field: read, or the empty text for anything but a string.
    void text(const QJsonObject &object, const QString &key, const QString &field) const
    {
        // Presence is tested apart from the type, so an explicit null counts as a value of the
        // wrong type and not as a missing field.
        if (!object.contains(key))
            return add(field, "missing", QStringLiteral("the empty text"));
        const QJsonValue value = object.value(key);
        if (value.isString())
            add(field, "read", QLatin1Char('"') + value.toString() + QLatin1Char('"'));
        else
            add(field, "clamped", QStringLiteral("is %1, not a string: read as the empty text").arg(jsonType(value)));
    }
    void time(const QJsonObject &object, const QString &key, qint64 read) const
    {
        if (!object.contains(key))
            return add(key, "missing", QStringLiteral("0 (1970-01-01)"));
        const QJsonValue value = object.value(key);
        if (!value.isDouble())
            return add(key, "clamped", QStringLiteral("is %1, not a number: read as 0").arg(jsonType(value)));
        // Converting the stored value back shows whether anything was lost: 1500.9 was stored as
        // 1500, and 1500.0 differs from it, so the note says "clamped" and "(truncated)".
        const bool exact = double(read) == value.toDouble();
        add(key, exact ? "read" : "clamped",
            QStringLiteral("%1 ms = %2%3").arg(read).arg(utc(read), exact ? QString() : QStringLiteral(" (truncated)")));
    }
    void unknownKeys(const QJsonObject &object, const QString &prefix, const QStringList &known) const
    {
        // Looks at the keys of this one object and does not descend. The prefix places a nested
        // key, as in "window.colour".
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!known.contains(it.key()))
                add(prefix + it.key(), "ignored", QStringLiteral("not a field the library reads"));
        }
    }

private:
    QStringList *m_list;
};

void noteMatchCount(const Notes &notes, const QJsonObject &policy, int read)
{
    // The cases go from the least usable value to the normal one, and each returns, so matchCount
    // gets exactly one note.
    if (!policy.contains(kMatchCount))
        return notes.add(kMatchCount, "missing", QStringLiteral("0: shown at the first matching operation"));
    const QJsonValue value = policy.value(kMatchCount);
    if (!value.isDouble())
        return notes.add(kMatchCount, "clamped", QStringLiteral("is %1, not a number: read as 0").arg(jsonType(value)));
    // A difference has two possible causes, and the value read tells them apart: toClampedInt
    // turns a fraction such as 2.5 into 0, but an oversized number into one of the int limits,
    // neither of which is 0.
    if (double(read) != value.toDouble())
        return notes.add(kMatchCount, "clamped",
                         read == 0 ? QStringLiteral("%1 is not a whole number: read as 0").arg(value.toDouble())
                                   : QStringLiteral("%1 is beyond 32 bits: read as %2").arg(value.toDouble()).arg(read));
    // A new counter starts at -1 and counterStep is closed once the limit is not above the
    // counter. A limit of -1 is therefore closed from the start, as is anything lower.
    if (read < 0)
        return notes.add(kMatchCount, "read", QStringLiteral("%1: below 0, never shown").arg(read));
    // With matchCount 2 the counter goes from -1 to 0 at the first match and to 1 at the second;
    // at the third, 2 == 1 + 1 and the message is shown. The sum is made in 64 bits because
    // matchCount may be the largest int.
    notes.add(kMatchCount, "read",
              QStringLiteral("%1: shown at matching operation number %2").arg(read).arg(qint64(read) + 1));
}

void noteWindow(const Notes &notes, const QJsonObject &policy, const OperationMessage &record)
{
    // Needs a record whose window fields readPolicy has already filled, since border, target and
    // the file name are taken from there and not from the JSON.
    const QJsonValue value = policy.value(kWindow);
    if (!value.isObject())
        notes.add(kWindow, "clamped",
                  QStringLiteral("is %1, not an object: every presentation field is empty").arg(jsonType(value)));
    // Anything but an object gives an empty one here, so the notes that follow report its fields
    // as missing.
    const QJsonObject window = value.toObject();
    const QString type = window.value(kPushType).toString();
    // Separates an absent type, an unrecognised one and a recognised one. readPolicy leaves
    // pushType alone for a text it does not know, so Broadcast beside any text other than
    // "broadcast" marks the unrecognised case. A value that is not a string arrives here as the
    // empty text.
    if (!window.contains(kPushType))
        notes.add(QStringLiteral("window.pushType"), "missing",
                  QStringLiteral("the message is a broadcast: shown once per device, for whichever user meets it"));
    else if (record.pushType == OperationMessage::Broadcast && type != QLatin1String("broadcast"))
        notes.add(QStringLiteral("window.pushType"), "ignored",
                  QStringLiteral("\"%1\" is none of broadcast, login_user, specify (exact case): the message is a "
                                 "broadcast, shown once per device")
                          .arg(type));
    else
        notes.add(QStringLiteral("window.pushType"), "read", QLatin1Char('"') + type + QLatin1Char('"'));
    notes.text(window, kName, QStringLiteral("window.name"));
    if (!window.contains(kBorder))
        notes.add(QStringLiteral("window.border"), "missing", QStringLiteral("false: image popup of \"image\""));
    else if (!window.value(kBorder).isBool())
        notes.add(QStringLiteral("window.border"), "clamped",
                  QStringLiteral("is %1, not a boolean: read as false (image popup)").arg(jsonType(window.value(kBorder))));
    else
        notes.add(QStringLiteral("window.border"), "read",
                  record.window.border ? QStringLiteral("true: web popup of the page \"window.url\"")
                                       : QStringLiteral("false: image popup of \"image\""));
    // Optional: without it the picture is named by window.name.
    if (window.contains(kAlt)) {
        notes.text(window, kAlt, QStringLiteral("window.alt"));
        if (record.window.border)
            notes.add(QStringLiteral("window.alt"), "ignored", QStringLiteral("the web popup's page carries its own text"));
    }
    notes.text(window, kTarget, QStringLiteral("window.target"));
    // This comes on top of the note from text above: the field was read, but border decides that
    // it has no effect. An empty target has nothing to ignore and gets no second note.
    if (record.window.border && !record.window.target.isEmpty())
        notes.add(QStringLiteral("window.target"), "ignored", QStringLiteral("the web popup follows the page's own links"));
    notes.text(window, kUrl, QStringLiteral("window.url"));
    notes.text(policy, kImage, kImage);
    // An "image" inside the window has its own note, which is why the list of known keys below
    // contains it; otherwise it would be reported twice.
    if (window.contains(kImage))
        notes.add(QStringLiteral("window.image"), "ignored",
                  QStringLiteral("\"image\" stands at the top level, beside \"window\""));
    notes.unknownKeys(window, QStringLiteral("window."), {kPushType, kName, kAlt, kBorder, kTarget, kUrl, kImage});

    // border selects which address supplies the file, and the verdict on the file name is noted
    // under that field.
    const QString used = record.window.border ? QStringLiteral("window.url") : kImage;
    const QString name = record.fileName();
    const TRVMessageFileName::Verdict verdict = TRVMessageFileName::check(name);
    if (verdict == TRVMessageFileName::Acceptable)
        notes.add(used, "read", QStringLiteral("its file is \"%1\" in the user folder").arg(name));
    else
        notes.add(used, "refused",
                  QStringLiteral("file name \"%1\" is %2: nothing is downloaded or shown")
                          .arg(name, TRVMessageFileName::describe(verdict)));
    // Catches names such as "promo.GIF" or "promo.Gif", which end in ".gif" only when case is
    // disregarded. A web popup does not show the image, so border excludes it.
    if (!record.window.border && name.endsWith(QLatin1String(".GIF"), Qt::CaseInsensitive)
        && !name.endsWith(QLatin1String(".gif")))
        notes.add(kImage, "read", QStringLiteral("a GIF animates only when its name ends in lower-case \".gif\""));
}

} // namespace

// QJsonDocument::fromJson expects UTF-8, hence the way through QString and back to bytes. Text
// that does not parse gives a null document, and the object() of that is empty.
QJsonDocument TRVPolicyRules::decodeInboxValue(const QVariant &value)
{
    // The host writes the policy text as bytes in the local 8-bit code page.
    return QJsonDocument::fromJson(QString::fromLocal8Bit(value.toByteArray()).toUtf8());
}

// A time that is missing, null or not a number counts as 0 here. readPolicy differs for a missing
// one: it leaves the record's own value in place.
OperationMessage::Timing TRVPolicyRules::inboxTiming(const QJsonObject &policy, qint64 now)
{
    const qint64 from = policy.contains(kFrom) ? toMSecs(policy.value(kFrom)) : 0;
    const qint64 end = policy.contains(kEnd) ? toMSecs(policy.value(kEnd)) : 0;
    return OperationMessage::timingAt(now, from, end);
}

// Only keys that are present overwrite the record, so the caller's initial values stand for
// everything else. A record used for an earlier policy would carry that policy's values over.
TRVPolicyRules::Reading TRVPolicyRules::readPolicy(const QJsonObject &policy, OperationMessage &record, QStringList *noteList)
{
    const Notes notes(noteList);
    Reading reading;

    if (policy.contains(kFncodeList)) {
        const QJsonValue value = policy.value(kFncodeList);
        const QJsonObject binding = value.toObject();
        // Only presence counts here: a null "fncode" still makes a binding, with the empty text as
        // fncode.
        if (binding.contains(kDescribe) && binding.contains(kFncode)) {
            const QString fncode = binding.value(kFncode).toString();
            if (notes)
                notes.text(binding, kFncode, QStringLiteral("fncodeList.fncode"));
            // Tested before anything else is stored, so a dropped policy leaves with no more than
            // fncode, id and describe, and gets no notes on its other fields.
            if (fncode == kDroppedFncode) {
                if (notes)
                    notes.add(QStringLiteral("fncodeList.fncode"), "read",
                              QStringLiteral("\"1001\" drops the whole policy: no record, no binding"));
                reading.dropped = true;
                // Named all the same, so that an author can tell which policy was dropped.
                record.fncode = fncode;
                reading.describe = binding.value(kDescribe).toString();
                if (policy.contains(kId))
                    record.id = policy.value(kId).toString();
                return reading;
            }
            record.fncode = fncode;
            reading.bound = true;
            reading.describe = binding.value(kDescribe).toString();
            if (notes) {
                notes.text(binding, kDescribe, QStringLiteral("fncodeList.describe"));
                // The part before the first dash decides: "%-Button-OK" gives "%" and is a
                // wildcard, while "%x-Button-OK" gives "%x" and is an ordinary key.
                if (reading.describe.section(QLatin1Char('-'), 0, 0) == QLatin1String("%"))
                    notes.add(QStringLiteral("fncodeList.describe"), "read",
                              QStringLiteral("a wildcard: matches the control in every work window, and with none, "
                                             "when the exact key has no policy"));
            }
        } else if (notes) {
            notes.add(kFncodeList, value.isObject() ? "ignored" : "clamped",
                      value.isObject()
                              ? QStringLiteral("needs both \"describe\" and \"fncode\": no operation shows the "
                                               "message")
                              : QStringLiteral("is %1, not an object: no operation shows the message").arg(jsonType(value)));
        }
        // When the value was not an object, binding is empty and this adds nothing.
        if (notes)
            notes.unknownKeys(binding, QStringLiteral("fncodeList."), {kDescribe, kFncode});
    } else if (notes) {
        notes.add(kFncodeList, "missing", QStringLiteral("no operation shows the message"));
    }

    if (policy.contains(kId))
        record.id = policy.value(kId).toString();
    if (policy.contains(kMessageHash))
        record.messageHash = policy.value(kMessageHash).toString();
    if (policy.contains(kMatchCount))
        record.matchCount = toClampedInt(policy.value(kMatchCount));
    if (policy.contains(kFrom))
        record.from = toMSecs(policy.value(kFrom));
    if (policy.contains(kEnd))
        record.end = toMSecs(policy.value(kEnd));
    if (policy.contains(kCreatedAt))
        record.createdAt = toMSecs(policy.value(kCreatedAt));
    // These notes quote the record, so they come after all the plain fields are stored.
    if (notes) {
        notes.text(policy, kId, kId);
        notes.text(policy, kMessageHash, kMessageHash);
        noteMatchCount(notes, policy, record.matchCount);
        notes.time(policy, kFrom, record.from);
        notes.time(policy, kEnd, record.end);
        notes.time(policy, kCreatedAt, record.createdAt);
        // time() has already noted that the field is missing; this second note adds what follows
        // from it.
        if (!policy.contains(kEnd))
            notes.add(kEnd, "missing", QStringLiteral("the load removes the policy from the inbox"));
        if (record.createdAt <= 0)
            notes.add(kCreatedAt, "read", QStringLiteral("0 or below: never chosen"));
    }

    // The presence of the key is enough. With a window that is not an object, hasWindow is still
    // set and the top-level image is still read, while the fields inside the window keep their
    // initial values.
    if (policy.contains(kWindow)) {
        reading.hasWindow = true;
        const QJsonObject window = policy.value(kWindow).toObject();
        OperationMessage::MessageWindow &w = record.window;
        // A text that matches none of the three leaves pushType as it was; the comparison is by
        // exact case, so "Broadcast" is not recognised.
        if (window.contains(kPushType)) {
            const QString type = window.value(kPushType).toString();
            if (type == QLatin1String("broadcast"))
                record.pushType = OperationMessage::Broadcast;
            else if (type == QLatin1String("login_user"))
                record.pushType = OperationMessage::LoginUser;
            else if (type == QLatin1String("specify"))
                record.pushType = OperationMessage::Specify;
        }
        if (window.contains(kName))
            w.name = window.value(kName).toString();
        if (window.contains(kAlt))
            w.alt = window.value(kAlt).toString();
        // Only a JSON boolean counts: the text "true" and the number 1 both read as false.
        if (window.contains(kBorder))
            w.border = window.value(kBorder).toBool(false);
        if (window.contains(kTarget))
            w.target = window.value(kTarget).toString();
        // The file name derives from the address and the local path belongs to it, so all three
        // change together and nothing of an earlier address remains.
        if (window.contains(kUrl)) {
            w.url = window.value(kUrl).toString();
            w.urlFileName = TRVMessageFileName::fromAddress(w.url);
            w.urlLocalPath = QLatin1String("");
        }
        // The image is taken from the policy and not from the window object, yet only within this
        // branch: without a window it stays unread.
        if (policy.contains(kImage)) {
            w.image = policy.value(kImage).toString();
            w.imageFileName = TRVMessageFileName::fromAddress(w.image);
            w.imageLocalPath = QLatin1String("");
        }
        // Has to stand after the assignments above, because noteWindow reads the finished window
        // and the file name that results from it.
        if (notes)
            noteWindow(notes, policy, record);
    } else if (notes) {
        notes.add(kWindow, "missing", QStringLiteral("no presentation and no file: never shown"));
        if (policy.contains(kImage))
            notes.add(kImage, "ignored", QStringLiteral("read only when \"window\" is present"));
    }
    if (notes)
        notes.unknownKeys(policy, QString(),
                          {kId, kMessageHash, kMatchCount, kFrom, kEnd, kCreatedAt, kFncodeList, kWindow, kImage});
    return reading;
}

TRVPolicyRules::Skip TRVPolicyRules::candidateTest(const OperationMessage &record, const QString &fncode,
                                                   const QSet<QString> &shownBroadcasts, qint64 now)
{
    // Only broadcasts are held back by this list. A record of another push type with the same
    // messageHash goes on to the next tests.
    if (record.pushType == OperationMessage::Broadcast && shownBroadcasts.contains(record.messageHash))
        return Skip::BroadcastShown;
    if (record.fncode != fncode)
        return Skip::OtherFncode;
    // The same period rule as the load's (both ends inclusive).
    if (OperationMessage::timingAt(now, record.from, record.end) != OperationMessage::Timing::Due)
        return Skip::OutsidePeriod;
    // A missing, null or textual createdAt ends up here as well if the record started at 0, since
    // toMSecs gives 0 for what is not a number.
    if (record.createdAt <= 0)
        return Skip::NeverCreated;
    return Skip::None;
}

// The order is a stored format: readCounter fetches items 1 and 2 by position. With end 5000,
// matchCount 2 and a new counter the entry is "5000", "2", "-1" and the file name.
QStringList TRVPolicyRules::counterEntry(const OperationMessage &record, int counter)
{
    return {QString::number(record.end), QString::number(record.matchCount), QString::number(counter), record.fileName()};
}

// On false neither limit nor counter has been written, so the caller must not use them unless it
// set them itself.
bool TRVPolicyRules::readCounter(const QVariant &entry, int &limit, int &counter)
{
    if (!entry.isValid())
        return false;
    const QStringList items = entry.toStringList();
    // Guards the two at() calls below, which need an index inside the list. An entry with more
    // than four items is accepted.
    if (items.size() < CounterItems)
        return false;
    // A text that is not a number reads as 0.
    limit = items.at(CounterLimit).toInt();
    counter = items.at(CounterValue).toInt();
    return true;
}

QString TRVPolicyRules::wildcardKey(const QString &key)
{
    // "Main-Button-OK" has its first dash at 4 and 14 characters in all; the result has 14 - 4 + 1
    // = 11, namely "%-Button-OK". A key that begins with a dash, such as "-OK", gives "%-OK".
    const int dash = key.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return QString();
    // Splitting at every "-" and replacing the first part keeps the rest as it was.
    QString pattern(key.size() - dash + 1, Qt::Uninitialized);
    // The text starts out uninitialised, so every place must be filled: "%" takes the first, and
    // the copy takes the rest, from the dash to the end of the key.
    QChar *out = pattern.data();
    *out = QLatin1Char('%');
    std::copy(key.constData() + dash, key.constData() + key.size(), out + 1);
    return pattern;
}

QSet<QString> TRVPolicyRules::keyTails(const QHash<QString, QString> &table)
{
    QSet<QString> tails;
    // Room for about three tails a key. This is only an estimate; the set grows when keys have
    // more dashes.
    tails.reserve(table.size() * 3);
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const QString &key = it.key();
        // "Main-Button-OK" adds "Button-OK" and "OK". Tails from all the dashes are needed because
        // any part may itself contain one, so the key does not show where its class begins. A key
        // without a dash adds nothing.
        for (int dash = key.indexOf(QLatin1Char('-')); dash >= 0; dash = key.indexOf(QLatin1Char('-'), dash + 1))
            tails.insert(key.mid(dash + 1));
    }
    return tails;
}
