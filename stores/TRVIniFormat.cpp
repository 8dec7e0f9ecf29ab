/*
 * Reads and writes settings files in the escaped, pure ASCII INI layout of Qt 5, and registers
 * that as a QSettings format where Qt 6 is used. Reading cuts the bytes into logical lines,
 * decodes key and value separately and turns "@" forms back into typed values; writing groups the
 * keys into sections and applies the opposite steps. The two directions have to stay mirror
 * images: an escape, a quoting rule or an "@" prefix changed on one side alone alters values at
 * the next rewrite.
 */
#include "TRVIniFormat.h"

#include <QtCore/QDataStream>
#include <QtCore/QDateTime>
#include <QtCore/QIODevice>
#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>

namespace {

// A value Qt wrote from its data stream ("@Variant(...)", "@DateTime(...)"). The stores hold
// none, and decoding one would let a crafted file declare a container of any size; so it stays
// its text, which a rewrite puts back as it was.
struct StreamedValue
{
    // The complete text, with its "@" prefix and closing parenthesis, so that variantToString can
    // return it without adding anything.
    QString text;
};

} // namespace

// Q_DECLARE_METATYPE specialises a Qt template and has to stand at global scope, which is why the
// unnamed namespace is closed before it and opened again after it.
Q_DECLARE_METATYPE(StreamedValue)

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

bool isHexDigit(uint ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// Line breaks count as space too, so readLine passes over blank lines together with indentation.
bool isLineSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

// ----- writing: Qt 5's INI layout without a codec -----

void appendEscapedString(const QString &str, QByteArray &result)
{
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    // result may already hold earlier items of a list. This position marks where the present item
    // begins, for the quoting test and for the opening quote.
    const int startPos = int(result.size());
    for (const QChar qch : str) {
        const uint ch = qch.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        // "\x4e2d" followed by "a" would read back as one longer escape.
        if (escapeNextIfDigit && isHexDigit(ch)) {
            // The flag stays set, so a whole run of hex digits is escaped: U+4E2D followed by "ab"
            // becomes \x4e2d\x61\x62.
            result += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        // The reader takes "\0" as the start of an octal number, so a digit after it would be
        // drawn in: a zero character followed by "1" would come back as the single character 1.
        // Hence the flag here too.
        case '\0':
            result += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            result += "\\a";
            break;
        case '\b':
            result += "\\b";
            break;
        case '\f':
            result += "\\f";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\v':
            result += "\\v";
            break;
        case '"':
        case '\\':
            result += '\\';
            result += char(ch);
            break;
        default:
            // Works on UTF-16 code units, so a character beyond the basic plane becomes two
            // escapes: U+1F600 is written \xd83d\xde00. The output stays ASCII and does not depend
            // on a codec.
            if (ch <= 0x1F || ch >= 0x7F) {
                result += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else {
                result += char(ch);
            }
        }
    }
    // The reader trims bare spaces at either end, splits at a bare comma and ends the line at a
    // bare semicolon, so such items need quotes. The size test keeps at() off an item that added
    // nothing. The last byte of result belongs to this item, because nothing has been appended
    // after it.
    if (needsQuotes || (startPos < result.size() && (result.at(startPos) == ' ' || result.at(result.size() - 1) == ' '))) {
        result.insert(startPos, '"');
        result += '"';
    }
}

QString variantToString(const QVariant &v)
{
    // Stands before the switch because the id of a type registered at run time cannot be a case
    // label. The text returns without the doubled "@" that an ordinary string would get.
    if (v.userType() == qMetaTypeId<StreamedValue>())
        return v.value<StreamedValue>().text;
    switch (v.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        // Each byte becomes one character of the same value, which stringToVariant reverses with
        // toLatin1. The size is passed along so that zero bytes do not end the text early.
        const QByteArray a = v.toByteArray();
        return QLatin1String("@ByteArray(") + QLatin1String(a.constData(), int(a.size())) + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::QKeySequence: {
        // Only the text is stored, so a number or a boolean reads back as a string. A leading "@"
        // is doubled to keep it apart from the typed forms: "@home" is written "@@home".
        QString result = v.toString();
        if (result.contains(QChar::Null))
            result = QLatin1String("@String(") + result + QLatin1Char(')');
        else if (result.startsWith(QLatin1Char('@')))
            result.prepend(QLatin1Char('@'));
        return result;
    }
    case QMetaType::QRect: {
        const QRect r = v.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
        const QSize s = v.toSize();
        return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = v.toPoint();
        return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    default: {
        // Any other type as Qt's data stream of a variant, in the stream version Qt 5 reads.
        const bool dateTime = v.userType() == QMetaType::QDateTime;
        // What is written here does not return as its own type: the reader keeps it as a
        // StreamedValue.
        QByteArray a;
        {
            QDataStream s(&a, QIODevice::WriteOnly);
            // The prefix is the only sign of the stream version in the text, so version and prefix
            // have to be chosen by the same test.
            s.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            s << v;
        }
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(a.constData(), int(a.size()))
                + QLatin1Char(')');
    }
    }
}

// ----- reading: what Qt 5 and Qt 6 write -----

void chopTrailingSpaces(QString &str, int limit)
{
    // Characters before limit are kept even when they are blanks, since they came from an escape
    // or a quoted part. For a\x20 followed by two plain spaces the limit is 2, and the escaped
    // space survives.
    int n = int(str.size()) - 1;
    QChar ch;
    while (n >= limit && ((ch = str.at(n)) == QLatin1Char(' ') || ch == QLatin1Char('\t')))
        str.truncate(n--);
}

// One logical line from dataPos on: a comment line is skipped, a backslash or an open
// quote carries the line over a line break, and an unquoted ";" ends it.
bool readLine(const QByteArray &data, int &dataPos, int &lineStart, int &lineLen, int &equalsPos)
{
    const int dataLen = int(data.size());
    bool inQuotes = false;
    // The position is absolute within data, or -1 for a line without a separator. The caller
    // subtracts lineStart from it.
    equalsPos = -1;
    lineStart = dataPos;
    while (lineStart < dataLen && isLineSpace(data.at(lineStart)))
        ++lineStart;

    int i = lineStart;
    while (i < dataLen) {
        char ch = data.at(i);
        // Steps over bytes without a meaning of their own. Scanning bytes is enough for UTF-8,
        // whose multi-byte sequences contain no ASCII byte.
        while (ch != '\n' && ch != '\r' && ch != '"' && ch != ';' && ch != '=' && ch != '\\') {
            if (++i == dataLen)
                goto end;
            ch = data.at(i);
        }
        ++i;
        if (ch == '=') {
            // Only the first unquoted "=" separates key and value: "a=b=c" has the key "a" and the
            // value "b=c".
            if (!inQuotes && equalsPos == -1)
                equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                // Steps back so that the break is not part of this line; the next call skips it as
                // leading space.
                --i;
                goto end;
            }
        } else if (ch == '\\') {
            // The byte after a backslash is consumed here whatever it is, so an escaped quote does
            // not toggle inQuotes and an escaped break does not end the line. A break of two
            // bytes, CR LF or LF CR, counts as one.
            if (i < dataLen) {
                const char escaped = data.at(i++);
                if (i < dataLen) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            // A semicolon as the first byte starts a comment: it is skipped to its line break,
            // along with the blank lines and indentation after it, and the logical line begins
            // anew there.
            if (i == lineStart + 1) {
                while (i < dataLen && (ch = data.at(i)) != '\n' && ch != '\r')
                    ++i;
                while (i < dataLen && isLineSpace(data.at(i)))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                // Steps back onto the semicolon, so the next call starts with it and takes the
                // rest as a comment: "a=1;note" gives the line "a=1" and then skips ";note".
                --i;
                goto end;
            }
        }
    }
end:
    dataPos = i;
    lineLen = i - lineStart;
    // Leading space was skipped, so a length of 0 occurs only at the end of the data, and false
    // ends the caller's loop.
    return lineLen > 0;
}

// "%U4E2D" and "%E9" are characters, "\" is the group separator; raw bytes are UTF-8.
QString unescapedKey(const QByteArray &key)
{
    // UTF-8 is decoded before the percent escapes. An escape names a code unit and not a byte:
    // "%E9" is U+00E9, and "%C3%A9" gives two characters.
    const QString decoded = QString::fromUtf8(key);
    const int size = int(decoded.size());
    QString result;
    result.reserve(size);
    int i = 0;
    while (i < size) {
        const QChar ch = decoded.at(i);
        if (ch == QLatin1Char('\\')) {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != QLatin1Char('%') || i == size - 1) {
            result += ch;
            ++i;
            continue;
        }
        int numDigits = 2;
        int firstDigitPos = i + 1;
        if (decoded.at(i + 1) == QLatin1Char('U')) {
            ++firstDigitPos;
            numDigits = 4;
        }
        // An escape cut short stays as text: for "%U4E" four digits are needed but two are left,
        // so "%" is kept and "U4E" follows as ordinary characters.
        if (firstDigitPos + numDigits > size) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        bool ok = false;
        const ushort code = decoded.mid(firstDigitPos, numDigits).toUShort(&ok, 16);
        // Digits that are not hexadecimal are treated likewise: "%zz" stays "%zz".
        if (!ok) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        result += QChar(code);
        i = firstDigitPos + numDigits;
    }
    return result;
}

// Expects a hexadecimal digit and does not check it; the callers test with isHexDigit first.
int hexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return ch - 'A' + 10;
}

// The text after "=": quotes, escapes and a comma-separated list; true when it is a list.
bool unescapedStringList(const QByteArray &str, QString &stringResult, QStringList &stringListResult)
{
    // Pairs of the letter after the backslash and the character it stands for. "\?" and "\'" are
    // accepted here although appendEscapedString does not produce them.
    static const char escapeCodes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                                          {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    bool isStringList = false;
    bool inQuotedString = false;
    bool currentValueIsQuoted = false;
    const int size = int(str.size());
    int i = 0;
    // Length of stringResult up to which blanks are protected from trimming. It moves forward
    // after every escape and after skipped space.
    int chopLimit = 0;
    // A backslash or "\x" that ends the text keeps the spaces before it.
    bool chopAtEnd = true;

    stringResult.reserve(size);
    auto skipSpaces = [&] {
        while (i < size && (str.at(i) == ' ' || str.at(i) == '\t'))
            ++i;
        chopLimit = int(stringResult.size());
    };
    skipSpaces();
    while (i < size) {
        const char ch = str.at(i);
        if (ch == '\\') {
            ++i;
            if (i >= size) {
                chopAtEnd = false;
                break;
            }
            const char code = str.at(i++);
            bool simple = false;
            for (const auto &escape : escapeCodes) {
                if (code == escape[0]) {
                    stringResult += QLatin1Char(escape[1]);
                    simple = true;
                    break;
                }
            }
            if (simple) {
                chopLimit = int(stringResult.size());
                continue;
            }
            if (code == 'x' || (code >= '0' && code <= '7')) {
                // Hexadecimal (any number of digits) or octal: one UTF-16 code unit.
                const bool hex = code == 'x';
                if (hex && i >= size) {
                    chopAtEnd = false;
                    break;
                }
                // "\x" without a digit adds nothing, and the character after it is then read as
                // ordinary text.
                if (hex && !isHexDigit(uchar(str.at(i)))) {
                    chopLimit = int(stringResult.size());
                    continue;
                }
                // For octal, the character after the backslash is itself the first digit; for
                // hexadecimal the digits begin after the "x".
                ushort value = hex ? 0 : ushort(code - '0');
                while (i < size) {
                    const char digit = str.at(i);
                    if (hex ? !isHexDigit(uchar(digit)) : (digit < '0' || digit > '7'))
                        break;
                    // The value keeps 16 bits, so surplus digits push out the highest ones:
                    // \x14e2d gives U+4E2D.
                    value = ushort(hex ? (value << 4) + hexValue(digit) : (value << 3) + (digit - '0'));
                    ++i;
                }
                stringResult += QChar(value);
                chopLimit = int(stringResult.size());
                continue;
            }
            // An escaped line break joins two physical lines and leaves nothing in the value; the
            // second byte of a CR LF pair goes with it.
            if ((code == '\n' || code == '\r') && i < size) {
                const char next = str.at(i);
                if ((next == '\n' || next == '\r') && next != code)
                    ++i;
            }
            // Any other escaped character is dropped.
            chopLimit = int(stringResult.size());
            continue;
        }
        if (ch == '"') {
            ++i;
            // One quote anywhere in the item switches off trimming at its end. The quotes
            // themselves are not stored, and blanks after a closing quote are skipped.
            currentValueIsQuoted = true;
            inQuotedString = !inQuotedString;
            if (!inQuotedString)
                skipSpaces();
            continue;
        }
        // The first bare comma turns the value into a list: a, b gives two items, while "a, b"
        // inside quotes stays one text.
        if (ch == ',' && !inQuotedString) {
            if (!currentValueIsQuoted)
                chopTrailingSpaces(stringResult, chopLimit);
            if (!isStringList) {
                isStringList = true;
                stringListResult.clear();
            }
            stringListResult.append(stringResult);
            stringResult.clear();
            currentValueIsQuoted = false;
            ++i;
            skipSpaces();
            continue;
        }
        // A run up to the next escape, quote or comma; these are ASCII, so no run splits a character.
        const char *data = str.constData();
        bool ascii = uchar(ch) < 0x80;
        // The byte at i is taken without a test. A quoted comma stops a run but also begins the
        // next one, so the loop still advances.
        int j = i + 1;
        while (j < size && data[j] != '\\' && data[j] != '"' && data[j] != ',') {
            ascii = ascii && uchar(data[j]) < 0x80;
            ++j;
        }
        if (ascii) {
            // Widened in place: a value is mostly such runs, and a temporary text for each costs more than its bytes.
            const int at = int(stringResult.size());
            // The resize comes before data(), because it may move the buffer and leave an earlier
            // pointer dangling.
            stringResult.resize(at + (j - i));
            QChar *out = stringResult.data() + at;
            for (int k = i; k < j; ++k)
                *out++ = QLatin1Char(data[k]);
        } else {
            stringResult += QString::fromUtf8(data + i, j - i);
        }
        i = j;
    }
    if (chopAtEnd && !currentValueIsQuoted)
        chopTrailingSpaces(stringResult, chopLimit);
    // The last item has no comma after it and is added here. A value that ends in a comma
    // therefore has an empty last item: "a," gives "a" and "".
    if (isStringList)
        stringListResult.append(stringResult);
    return isStringList;
}

QStringList splitArgs(const QString &s, int idx)
{
    QStringList result;
    QString item;
    // idx points at the opening parenthesis, 5 in "@Rect(1 2 3 4)". Items end at a space or at
    // ")", and two spaces in a row give an empty item, which makes the callers' count test fail.
    for (++idx; idx < s.size(); ++idx) {
        const QChar c = s.at(idx);
        if (c == QLatin1Char(')')) {
            result.append(item);
            break;
        }
        if (c == QLatin1Char(' ')) {
            result.append(item);
            item.clear();
        } else {
            item.append(c);
        }
    }
    return result;
}

QVariant stringToVariant(const QString &s)
{
    if (s.startsWith(QLatin1Char('@'))) {
        if (s.endsWith(QLatin1Char(')'))) {
            if (s.startsWith(QLatin1String("@ByteArray("))) {
                // The prefix has 11 characters and the closing parenthesis is one more, hence size
                // - 12 for the contents.
                return QVariant(s.mid(11, s.size() - 12).toLatin1());
            } else if (s.startsWith(QLatin1String("@String("))) {
                return QVariant(s.mid(8, s.size() - 9));
            } else if (s.startsWith(QLatin1String("@Variant(")) || s.startsWith(QLatin1String("@DateTime("))) {
                return QVariant::fromValue(StreamedValue{s});
            } else if (s.startsWith(QLatin1String("@Rect("))) {
                const QStringList args = splitArgs(s, 5);
                // With a wrong number of arguments control drops to the end of the function, and
                // the value stays the plain text it was.
                if (args.size() == 4)
                    return QVariant(QRect(args.at(0).toInt(), args.at(1).toInt(), args.at(2).toInt(), args.at(3).toInt()));
            } else if (s.startsWith(QLatin1String("@Size("))) {
                const QStringList args = splitArgs(s, 5);
                if (args.size() == 2)
                    return QVariant(QSize(args.at(0).toInt(), args.at(1).toInt()));
            } else if (s.startsWith(QLatin1String("@Point("))) {
                const QStringList args = splitArgs(s, 6);
                if (args.size() == 2)
                    return QVariant(QPoint(args.at(0).toInt(), args.at(1).toInt()));
            } else if (s == QLatin1String("@Invalid()")) {
                return QVariant();
            }
        }
        // Removes the "@" that variantToString doubled: "@@home" gives "@home". A text with a
        // single "@" and no known form is returned unchanged.
        if (s.startsWith(QLatin1String("@@")))
            return QVariant(s.mid(1));
    }
    return QVariant(s);
}

// As QSettings spells a key it is asked for: no empty group, no slash at either end. A key
// that is nothing but slashes names no setting.
QString normalizedKey(const QString &key)
{
    QString out;
    out.reserve(key.size());
    for (const QChar c : key) {
        // A slash is taken only after a character that is not one, so at most one is left at the
        // end and a single chop is enough: "//a//b/" gives "a/b".
        if (c != QLatin1Char('/') || (!out.isEmpty() && !out.endsWith(QLatin1Char('/'))))
            out += c;
    }
    if (out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out;
}

QVariant stringListToVariant(const QStringList &l)
{
    QStringList out = l;
    for (QString &str : out) {
        if (!str.startsWith(QLatin1Char('@')))
            continue;
        if (str.size() >= 2 && str.at(1) == QLatin1Char('@')) {
            str.remove(0, 1);
        } else {
            // One typed item, such as "@Size(1 2)", makes the whole result a list of variants. It
            // is rebuilt from l, because items of out may already have lost an "@" and would be
            // decoded twice. Without such an item the result stays a QStringList.
            QVariantList variants;
            variants.reserve(l.size());
            for (const QString &item : l)
                variants.append(stringToVariant(item));
            return variants;
        }
    }
    return out;
}

bool readFile(QIODevice &device, QSettings::SettingsMap &map)
{
    // The whole device is read at once, and the positions below index into these bytes. A UTF-8
    // byte order mark is removed first; otherwise it would become part of the first section or key
    // name.
    QByteArray data = device.readAll();
    if (data.startsWith("\xef\xbb\xbf"))
        data.remove(0, 3);

    // A line that makes no sense is skipped, as Qt's own format does: false would lose the whole file.
    QString section; // "" for [General], else "name/"
    int dataPos = 0;
    int lineStart = 0;
    int lineLen = 0;
    int equalsPos = -1;
    while (readLine(data, dataPos, lineStart, lineLen, equalsPos)) {
        const QByteArray line = data.mid(lineStart, lineLen);
        if (line.startsWith('[')) {
            // A header without "]" uses the rest of the line as its name.
            int end = int(line.indexOf(']'));
            if (end < 0)
                end = int(line.size());
            const QByteArray name = line.mid(1, end - 1).trimmed();
            if (name.compare("general", Qt::CaseInsensitive) == 0) {
                section.clear();
            } else {
                // "[%General]" names a real group called General, as opposed to "[General]", which
                // holds the keys without a group. Taking this case first keeps unescapedKey from
                // seeing "%Ge" as an escape.
                section = name.compare("%general", Qt::CaseInsensitive) == 0 ? QString::fromLatin1(name.mid(1))
                                                                             : unescapedKey(name);
                section += QLatin1Char('/');
            }
            continue;
        }
        if (equalsPos < 0)
            continue;
        // equalsPos counts from the start of the data, while line begins at lineStart.
        const int keyLen = equalsPos - lineStart;
        const QString key = normalizedKey(section + unescapedKey(line.left(keyLen).trimmed()));
        if (key.isEmpty())
            continue;
        QString text;
        QStringList list;
        // A key that occurs twice keeps its last value, since insert replaces. text and list are
        // new for each line because unescapedStringList appends to them.
        map.insert(key,
                   unescapedStringList(line.mid(keyLen + 1), text, list) ? stringListToVariant(list)
                                                                         : stringToVariant(text));
    }
    return true;
}

bool writeFile(QIODevice &device, const QSettings::SettingsMap &map)
{
#ifdef Q_OS_WIN
    const QByteArray eol("\r\n");
#else
    const QByteArray eol("\n");
#endif
    // Sections in name order, [General] (the empty name) first, as Qt writes a new file.
    QMap<QString, QSettings::SettingsMap> sections;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Only the first part of a key names the section, and escapedKey turns the remaining
        // slashes into backslashes: "a/b/c" is written under [a] as b\c.
        const int slash = int(it.key().indexOf(QLatin1Char('/')));
        if (slash < 0)
            sections[QString()].insert(it.key(), it.value());
        else
            sections[it.key().left(slash)].insert(it.key().mid(slash + 1), it.value());
    }

    bool first = true;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        // The name is escaped before it is compared. Without the added "%", a group called General
        // would be read back as the keys that have no group.
        QByteArray header = TRVIniFormat::escapedKey(section.key());
        if (header.isEmpty())
            header = "[General]";
        else if (header.compare("general", Qt::CaseInsensitive) == 0)
            header = "[%" + header + ']'; // "[%General]" as Qt writes it, other spellings kept apart

        else
            header = '[' + header + ']';
        // Puts an empty line between sections, but none at the top of the file.
        if (!first)
            header.prepend(eol);
        first = false;
        header += eol;
        // A short write, as on a full disk, ends the writing with false, which tells QSettings
        // that it failed.
        if (device.write(header) != header.size())
            return false;

        for (auto it = section->cbegin(); it != section->cend(); ++it) {
            // escapedKey writes "=" as %3D, so the first "=" of the line is the separator when it
            // is read.
            const QByteArray line = TRVIniFormat::escapedKey(it.key()) + '=' + TRVIniFormat::escapedValue(it.value()) + eol;
            if (device.write(line) != line.size())
                return false;
        }
    }
    return true;
}

} // namespace

QSettings::Format TRVIniFormat::format()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 5 without a codec writes the layout every existing store has; it stays exactly that.
    return QSettings::IniFormat;
#else
    // Qt 6 writes raw UTF-8, which Qt 5 hosts would misread: the stores keep Qt 5's layout.
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity keys = Qt::CaseInsensitive; // as Qt's INI format on Windows
#else
    const Qt::CaseSensitivity keys = Qt::CaseSensitive;
#endif
    // Each call of registerFormat uses up one of a limited number of custom formats, so the result
    // is kept in a static and the registration runs once.
    static const QSettings::Format registered =
            QSettings::registerFormat(QStringLiteral("ini"), &TRVIniFormat::read, &TRVIniFormat::write, keys);
    return registered;
#endif
}

bool TRVIniFormat::read(QIODevice &device, QSettings::SettingsMap &map)
{
    return readFile(device, map);
}

bool TRVIniFormat::write(QIODevice &device, const QSettings::SettingsMap &map)
{
    return writeFile(device, map);
}

QByteArray TRVIniFormat::escapedValue(const QVariant &value)
{
    QByteArray result;
    // Qt keeps a one-item list apart from a text only by its type: a list of one reads back as a text.
    const int type = value.userType();
    // A QVariantList of exactly one item is not joined here but goes to variantToString, which
    // streams it as "@Variant(...)".
    if (type == QMetaType::QStringList || (type == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList items = value.toList();
        // An empty list would otherwise be an empty text. Written like this, it reads back as an
        // invalid variant.
        if (items.isEmpty())
            return QByteArrayLiteral("@Invalid()");
        // Each item is quoted on its own, so the joining commas stay bare: the items "a" and "b,c"
        // become a, "b,c". The reader skips the blank after the comma.
        for (int i = 0; i < items.size(); ++i) {
            if (i != 0)
                result += ", ";
            appendEscapedString(variantToString(items.at(i)), result);
        }
        return result;
    }
    appendEscapedString(variantToString(value), result);
    return result;
}

QString TRVIniFormat::normalizedKey(const QString &key)
{
    // The leading "::" selects the free function above. Without it the name would find this
    // method, which would then call itself without end.
    return ::normalizedKey(key);
}

QByteArray TRVIniFormat::escapedKey(const QString &key)
{
    QByteArray result;
    // Only a first estimate of the size; escapes can make the result longer.
    result.reserve(key.size() * 3 / 2);
    for (const QChar qch : key) {
        uint ch = qch.unicode();
        if (ch == '/') {
            result += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
                   || ch == '-' || ch == '.') {
            // Everything outside this set is escaped, including "%", "\" and space, so the reader
            // can tell data from its own signs: "a b/c" becomes a%20b\c.
            result += char(ch);
        } else if (ch <= 0xFF) {
            result += '%';
            result += kHexDigits[ch / 16];
            result += kHexDigits[ch % 16];
        } else {
            result += "%U";
            char code[4];
            // Division yields the lowest digit first, so the array is filled from its end: 0x4E2D
            // sets D, 2, E and 4 and gives %U4E2D. The reader expects exactly four digits.
            for (int i = 3; i >= 0; --i) {
                code[i] = kHexDigits[ch % 16];
                ch >>= 4;
            }
            result.append(code, 4);
        }
    }
    return result;
}
