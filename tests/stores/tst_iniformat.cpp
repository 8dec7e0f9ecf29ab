// The stores' INI layout: what the library writes is, byte for byte, what Qt 5 writes
// without a codec (checked against Qt 5 itself in the Qt 5 build, against the same
// lines in the Qt 6 build), and what either major writes reads back the same.
#include "TRVIniFormat.h"

#include "TestEnvironment.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

namespace {

// Opened without QIODevice::Text, so line ends arrive as they stand on disk and the byte
// comparisons see \r\n on Windows. A file that cannot be opened gives an empty array, the same as
// an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only if the whole array was taken. Without QIODevice::Text the rows that spell out \r\n
// keep it, and the file is closed on return, so a reader may follow at once.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Through a copy under a new name: QSettings keeps what it parsed of a path for as long
// as the file's size and time stay, so a re-read of the same path could skip the parser.
QVariantMap readAll(const QString &path, QSettings::Format format, QSettings::Status *status = nullptr)
{
    // Static, so that two reads of one path, in another format or from a later row, get different
    // names; QFile::copy() also refuses to overwrite an existing target.
    static int copies = 0;
    const QString copy = path + QStringLiteral(".read%1.ini").arg(++copies);
    // A failed copy comes back as an entry that no row expects, so the caller's comparison fails
    // and prints the path. The status is left untouched then.
    if (!QFile::copy(path, copy))
        return {{QStringLiteral("copy failed"), path}};
    const QSettings settings(copy, format);
    QVariantMap map;
    // allKeys() puts the group in front, as in g/k, and gives keys of the [General] section bare,
    // so the map is compared on whole keys.
    for (const QString &key : settings.allKeys())
        map.insert(key, settings.value(key));
    if (status)
        *status = settings.status();
    return map;
}

bool isAscii(const QByteArray &bytes)
{
    for (const char c : bytes) {
        // Where char is signed, the byte 0xe9 is negative and would pass as ASCII without the
        // cast.
        if (uchar(c) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

// One data table goes from values to bytes and back, the other from bytes to values, and the last
// test edits a file in place. All of them use the format registered in initTestCase(), which Qt
// Test runs first. Rows share the directory and its file names, so each test removes or truncates
// what the previous row left.
class tst_IniFormat : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void writesQt5Layout_data();
    void writesQt5Layout();
    void readsWhatEitherMajorWrites_data();
    void readsWhatEitherMajorWrites();
    void rewriteKeepsOtherEntries();

private:
    // Also takes the numbered copies made by readAll(); everything in it goes when the test object
    // is destroyed.
    QTemporaryDir dir;
    // The reader and writer on their own, in either build (the Qt 5 build's stores use Qt's format).
    QSettings::Format ours = QSettings::InvalidFormat;
};

void tst_IniFormat::initTestCase()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCOMPARE(TRVIniFormat::format(), QSettings::IniFormat);
#else
    QVERIFY(TRVIniFormat::format() != QSettings::IniFormat);
#endif
    // Registered here directly, not taken from TRVIniFormat::format(), which in the Qt 5 build is
    // Qt's own format and would leave this reader and writer untested.
    ours = QSettings::registerFormat(QStringLiteral("ini"), &TRVIniFormat::read, &TRVIniFormat::write);
    QVERIFY(ours != QSettings::InvalidFormat);
}

void tst_IniFormat::writesQt5Layout_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    // Left empty, it means that the row spells out no bytes and relies on the other comparisons.
    QTest::addColumn<QByteArray>("file"); // as Qt 5 writes it, without a codec
    // Differs from the value where the layout drops the type: true comes back as the text "true",
    // a one-item list as plain text, an empty list as an invalid value.
    QTest::addColumn<QVariant>("readBack");

    const QString cjk = QString::fromUtf8("新功能.png");
    const QStringList counter{QStringLiteral("1717199999000"), QStringLiteral("2"), QStringLiteral("-1"), cjk};
    // Items are joined by a comma and a space, and each UTF-16 unit beyond ASCII becomes \x and
    // its hexadecimal digits: 新 is \x65b0. The dot after \x80fd is no hexadecimal digit, so it can
    // stand as it is.
    QTest::newRow("counter with a CJK file name")
            << QStringLiteral("tpl-1") << QVariant(counter)
            << QByteArray("[General]\ntpl-1=1717199999000, 2, -1, \\x65b0\\x529f\\x80fd.png\n") << QVariant(counter);
    // Keys are escaped differently from values: %U and four uppercase digits above 0xff, so 消 is
    // %U6D88, but % and two digits up to 0xff, so é is %E9 in the next row.
    QTest::newRow("CJK id") << QString::fromUtf8("消息-七") << QVariant(QStringLiteral("1717199999000"))
                            << QByteArray("[General]\n%U6D88%U606F-%U4E03=1717199999000\n")
                            << QVariant(QStringLiteral("1717199999000"));
    // After an escape a hexadecimal digit is escaped too, or it would lengthen the escape.
    const QString accented = QString::fromUtf8("crème brûlée 1");
    // In "brûlée" the last e follows the escape of é and becomes \x65. The m after \xe8 and the l
    // after \xfb are no hexadecimal digits and stay plain, as does the space after \x65.
    QTest::newRow("accented key and value")
            << QString::fromUtf8("café") << QVariant(accented)
            << QByteArray("[General]\ncaf%E9=cr\\xe8me br\\xfbl\\xe9\\x65 1\n") << QVariant(accented);
    // One character but two UTF-16 units, the surrogates d83d and de00, each written as an escape
    // of its own; reading must put the pair together again.
    const QString face = QString::fromUcs4(U"smile \U0001F600");
    QTest::newRow("outside the basic plane") << QStringLiteral("face") << QVariant(face)
                                             << QByteArray("[General]\nface=smile \\xd83d\\xde00\n") << QVariant(face);
    // Bytes as the host stores them (here UTF-8, whatever this machine's code page).
    const QByteArray policy = QString::fromUtf8(R"({"id":"中é","fncode":"A;B"})").toUtf8();
    // A byte array is escaped byte by byte, not by character: 中 gives the three escapes e4, b8, ad
    // and é gives c3, a9. The quotes inside are escaped, and the semicolon puts quotes around the
    // whole value.
    QTest::newRow("inbox bytes")
            << QStringLiteral("p1")
            << QVariant(policy) << QByteArray("[General]\np1=\"@ByteArray({\\\"id\\\":\\\"\\xe4\\xb8\\xad\\xc3\\xa9\\\",\\\"fncode\\\":\\\"A;B\\\"})\"\n")
            << QVariant(policy);
    // Holds the zero byte, line ends, quotes and the backslash too, so an escape that fails for a
    // single byte value shows up when the array is read back.
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte.append(char(b));
    QTest::newRow("every byte") << QStringLiteral("b") << QVariant(everyByte) << QByteArray() << QVariant(everyByte);
    // Split in two literals because \x01f in one would be the single character U+001F, not U+0001
    // followed by f.
    const QString controls = QStringLiteral("a\tb\nc\\d\"e\x01"
                                            "f");
    // Short escapes exist for tab and line feed; U+0001 is written \x1 without a leading zero,
    // which is why the f after it must become \x66. Quote and backslash are escaped but do not
    // themselves call for quotes around the value.
    QTest::newRow("controls, quote and backslash")
            << QStringLiteral("c") << QVariant(controls) << QByteArray("[General]\nc=a\\tb\\nc\\\\d\\\"e\\x1\\x66\n")
            << QVariant(controls);
    QTest::newRow("separators need quotes")
            << QStringLiteral("s") << QVariant(QStringLiteral("a;b=c")) << QByteArray("[General]\ns=\"a;b=c\"\n")
            << QVariant(QStringLiteral("a;b=c"));
    // A ";" alone, unquoted, would start a comment and cut the value there.
    QTest::newRow("semicolon needs quotes") << QStringLiteral("s") << QVariant(QStringLiteral("a;b"))
                                            << QByteArray("[General]\ns=\"a;b\"\n") << QVariant(QStringLiteral("a;b"));
    const QStringList semicolonCounter{QStringLiteral("1717199999000"), QStringLiteral("1"), QStringLiteral("0"),
                                       QStringLiteral("a;b.png")};
    // Quotes go around the one item that needs them, not around the list: quoted as a whole it
    // would read back as a single text holding commas.
    QTest::newRow("counter whose file name holds a semicolon")
            << QStringLiteral("tpl-1") << QVariant(semicolonCounter)
            << QByteArray("[General]\ntpl-1=1717199999000, 1, 0, \"a;b.png\"\n") << QVariant(semicolonCounter);
    const QByteArray semicolonPolicy("{\"fncode\":\"A;B\"}");
    QTest::newRow("policy bytes holding a semicolon")
            << QStringLiteral("p1") << QVariant(semicolonPolicy)
            << QByteArray("[General]\np1=\"@ByteArray({\\\"fncode\\\":\\\"A;B\\\"})\"\n") << QVariant(semicolonPolicy);
    // Unquoted, the spaces at both ends would be trimmed on reading, as the "c = 3 " line in the
    // other table shows.
    QTest::newRow("edge spaces need quotes") << QStringLiteral("s") << QVariant(QStringLiteral(" x "))
                                             << QByteArray("[General]\ns=\" x \"\n") << QVariant(QStringLiteral(" x "));
    // A leading @ introduces typed values such as @ByteArray(...), so a text that starts with one
    // has it doubled, and the reader takes one away.
    QTest::newRow("leading at sign") << QStringLiteral("s") << QVariant(QStringLiteral("@home"))
                                     << QByteArray("[General]\ns=@@home\n") << QVariant(QStringLiteral("@home"));
    QTest::newRow("empty text") << QStringLiteral("s") << QVariant(QString()) << QByteArray("[General]\ns=\n")
                                << QVariant(QString());
    QTest::newRow("invalid") << QStringLiteral("s") << QVariant() << QByteArray("[General]\ns=@Invalid()\n") << QVariant();
    // The comma inside the first item is kept by its quotes, and the trailing ", " is what
    // preserves the empty second item.
    const QStringList withComma{QString::fromUtf8("é, x"), QString()};
    QTest::newRow("list item with a comma") << QStringLiteral("l") << QVariant(withComma)
                                            << QByteArray("[General]\nl=\"\\xe9, x\", \n") << QVariant(withComma);
    // Written just like an invalid value, so the two cannot be told apart afterwards: the key
    // stays, the list does not.
    QTest::newRow("empty list") << QStringLiteral("l") << QVariant(QStringList())
                                << QByteArray("[General]\nl=@Invalid()\n") << QVariant();
    QTest::newRow("one-item list reads as text") << QStringLiteral("l") << QVariant(QStringList{QStringLiteral("x")})
                                                 << QByteArray("[General]\nl=x\n") << QVariant(QStringLiteral("x"));
    QTest::newRow("numbers and flags read as text")
            << QStringLiteral("n") << QVariant(qint64(-1714521600000)) << QByteArray("[General]\nn=-1714521600000\n")
            << QVariant(QStringLiteral("-1714521600000"));
    QTest::newRow("flag") << QStringLiteral("n") << QVariant(true) << QByteArray("[General]\nn=true\n")
                          << QVariant(QStringLiteral("true"));
    // The part before the first slash becomes the section, where a space is percent-encoded as in
    // keys.
    QTest::newRow("group key") << QStringLiteral("g h/k") << QVariant(QStringLiteral("v"))
                               << QByteArray("[g%20h]\nk=v\n") << QVariant(QStringLiteral("v"));
    // Plain [General] is the section of keys without a group, so a group of that very name needs
    // the percent sign to stay apart from it.
    QTest::newRow("group named General") << QStringLiteral("General/k") << QVariant(QStringLiteral("v"))
                                         << QByteArray("[%General]\nk=v\n") << QVariant(QStringLiteral("v"));
    // Only the first slash splits off a section; a later one is stored as a backslash within the
    // key.
    QTest::newRow("key with a slash below a group") << QStringLiteral("g/a/b") << QVariant(QStringLiteral("v"))
                                                    << QByteArray("[g]\na\\b=v\n") << QVariant(QStringLiteral("v"));
}

void tst_IniFormat::writesQt5Layout()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, file);
    QFETCH(QVariant, readBack);

    const QString ourFile = dir.filePath(QStringLiteral("ours.ini"));
    const QString qts = dir.filePath(QStringLiteral("qt.ini"));
    // QSettings merges into a file that exists, so the key of the previous row would turn up in
    // this one's bytes.
    QFile::remove(ourFile);
    QFile::remove(qts);
    {
        // The scope matters: the destructor writes the pending value, and the file is read only
        // after that.
        QSettings settings(ourFile, ours);
        settings.setValue(key, value);
    }
    {
        QSettings settings(qts, QSettings::IniFormat);
        settings.setValue(key, value);
    }
    const QByteArray written = readFile(ourFile);
#ifdef Q_OS_WIN
    // The table spells line ends as \n. Line feeds inside values are a backslash and an n there,
    // so this replacement does not touch them.
    file.replace("\n", "\r\n");
#endif
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 5 itself vouches for the expected lines and for the writer.
    if (!file.isEmpty())
        QCOMPARE(readFile(qts), file);
    // Outside the condition, so the row without expected bytes is still held to Qt 5's own output.
    QCOMPARE(written, readFile(qts));
#else
    // Qt 6's own format writes raw UTF-8 values: the stores' writer does not.
    if (!file.isEmpty())
        QCOMPARE(written, file);
    // Also covers the row without expected bytes, which has no other check on its layout in this
    // build.
    QVERIFY2(isAscii(written), written.constData());
#endif

    // Read back by the stores' reader and by Qt's own INI format of this major.
    const QVariantMap expected{{key, readBack}};
    QCOMPARE(readAll(ourFile, ours), expected);
    QCOMPARE(readAll(ourFile, QSettings::IniFormat), expected);
    // In the Qt 6 build this file holds raw UTF-8 values, so the reader is tested on that encoding
    // too.
    QCOMPARE(readAll(qts, ours), expected);

    // What the reader took from the file, written again, is the same file byte for byte.
    const QString rewritten = dir.filePath(QStringLiteral("rewritten.ini"));
    QFile::remove(rewritten);
    {
        const QVariantMap read = readAll(ourFile, ours);
        QSettings settings(rewritten, ours);
        // Values go back with the type they were read as, and must still give the same bytes: true
        // returns as the text "true", an empty list as an invalid value that is again written
        // @Invalid().
        for (auto it = read.cbegin(); it != read.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }
    QCOMPARE(readFile(rewritten), written);
}

void tst_IniFormat::readsWhatEitherMajorWrites_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QVariantMap>("expected");

    const QString cjk = QString::fromUtf8("新功能.png");
    QTest::newRow("Qt 6 raw UTF-8 values, percent-encoded keys")
            << QByteArray("[General]\n%U6D88%U606F=1717199999000, 2, -1, \xe6\x96\xb0\xe5\x8a\x9f\xe8\x83\xbd.png\n"
                          "caf%E9=cr\xc3\xa8me\n")
            << QVariantMap{{QString::fromUtf8("消息"),
                            QStringList{QStringLiteral("1717199999000"), QStringLiteral("2"), QStringLiteral("-1"), cjk}},
                           {QString::fromUtf8("café"), QString::fromUtf8("crème")}};
    QTest::newRow("raw UTF-8 key") << QByteArray("\xe6\xb6\x88=v\n")
                                   << QVariantMap{{QString::fromUtf8("消"), QStringLiteral("v")}};
    // The mark at the start must not become part of the first line. An unquoted semicolon cuts a
    // to "1" with the space before it trimmed, and the line ";b=2" yields no key at all.
    QTest::newRow("byte order mark, CRLF, comments and blank lines")
            << QByteArray(
                       "\xef\xbb\xbf; a comment\r\n\r\n[General]\r\na=1 ; trailing comment\r\n\r\n;b=2\r\nc = 3 \r\n")
            << QVariantMap{{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("c"), QStringLiteral("3")}};
    // In b the comma within quotes belongs to the first item and the one after them separates,
    // which gives two items, not three.
    QTest::newRow("quotes keep separators and spaces")
            << QByteArray("a=\" x;y=z \"\nb=\"p, q\", r\n")
            << QVariantMap{{QStringLiteral("a"), QStringLiteral(" x;y=z ")},
                           {QStringLiteral("b"), QStringList{QStringLiteral("p, q"), QStringLiteral("r")}}};
    // A backslash at the end of a line joins the next one to it, leading space included: "one" and
    // " two" give "one two". Within quotes a bare line end is part of the value.
    QTest::newRow("continued lines") << QByteArray("a=one\\\n two\nb=\"multi\nline\"\n")
                                     << QVariantMap{{QStringLiteral("a"), QStringLiteral("one two")},
                                                    {QStringLiteral("b"), QStringLiteral("multi\nline")}};
    // \101 is octal for A and \x42 is B; the unknown \q disappears with its letter, while \? and
    // \' leave their character, hence AB?'. An \x without digits gives nothing. In c the space
    // before the continuing backslash is kept, though trailing spaces are otherwise trimmed.
    QTest::newRow("escapes: octal, hexadecimal, dropped") << QByteArray("a=\\101\\x42\\q\\?\\'\nb=\\x\nc=x \\\n")
                                                          << QVariantMap{{QStringLiteral("a"), QStringLiteral("AB?'")},
                                                                         {QStringLiteral("b"), QString()},
                                                                         {QStringLiteral("c"), QStringLiteral("x ")}};
    // [general] in lower case is still the section without a group, so t has no prefix, while
    // [%General] is a real group. The second [g] adds to the first, and the backslash in [a\b]
    // reads as a slash.
    QTest::newRow("groups, General spelt either way, repeated sections")
            << QByteArray("[g]\nk=1\n[general]\nt=2\n[%General]\nk=3\n[g]\nk2=4\n[a\\b]\nk=5\n")
            << QVariantMap{{QStringLiteral("g/k"), QStringLiteral("1")},
                           {QStringLiteral("t"), QStringLiteral("2")},
                           {QStringLiteral("General/k"), QStringLiteral("3")},
                           {QStringLiteral("g/k2"), QStringLiteral("4")},
                           {QStringLiteral("a/b/k"), QStringLiteral("5")}};
    QTest::newRow("the later of two equal keys")
            << QByteArray("a=1\na=2\n") << QVariantMap{{QStringLiteral("a"), QStringLiteral("2")}};
    // The byte array is given its length, 2, because it ends in a zero byte that a plain literal
    // would lose. In f the doubled @ is undone for each item of the list.
    QTest::newRow("typed values") << QByteArray(
            "a=@ByteArray(\\xff\\0)\nb=@Rect(1 2 3 4)\nc=@Size(5 6)\nd=@Point(7 8)\ne=@String(x)\n"
            "f=@@x, @@y\ng=@Invalid()\n")
                                  << QVariantMap{{QStringLiteral("a"), QByteArray("\xff\0", 2)},
                                                 {QStringLiteral("b"), QRect(1, 2, 3, 4)},
                                                 {QStringLiteral("c"), QSize(5, 6)},
                                                 {QStringLiteral("d"), QPoint(7, 8)},
                                                 {QStringLiteral("e"), QStringLiteral("x")},
                                                 {QStringLiteral("f"),
                                                  QStringList{QStringLiteral("@x"), QStringLiteral("@y")}},
                                                 {QStringLiteral("g"), QVariant()}};
    QTest::newRow("a line without equals sign")
            << QByteArray("a=1\nnonsense\nb=2\n")
            << QVariantMap{{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("b"), QStringLiteral("2")}};
    // Without the closing bracket the rest of the line is taken as the section's name, so k still
    // lands in g.
    QTest::newRow("unclosed section") << QByteArray("[g\nk=1\n")
                                      << QVariantMap{{QStringLiteral("g/k"), QStringLiteral("1")}};
}

void tst_IniFormat::readsWhatEitherMajorWrites()
{
    QFETCH(QByteArray, file);
    QFETCH(QVariantMap, expected);

    const QString path = dir.filePath(QStringLiteral("read.ini"));
    QVERIFY(writeFile(path, file));
    QSettings::Status status = QSettings::NoError;
    // A line that makes no sense loses nothing else, and is no error, as in Qt's own format.
    QCOMPARE(readAll(path, ours, &status), expected);
    QCOMPARE(status, QSettings::NoError);

    // Qt 6 reads raw bytes as UTF-8 and Qt 5 as Latin-1; on everything else both agree with the reader.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    if (!isAscii(file))
        return;
#endif
    // (Qt's format flags such a line as a FormatError besides; the stores never ask.)
    QCOMPARE(readAll(path, QSettings::IniFormat), expected);
}

// Removing a receipt or an expired policy rewrites the file: every other entry keeps its
// bytes, however the host that wrote it encoded them; values from Qt's data stream (which
// the stores never hold, here one that claims four billion list items) are kept as text.
void tst_IniFormat::rewriteKeepsOtherEntries()
{
    // The lines stand in key order because a registered format hands its writer a sorted map,
    // which has no memory of the order in the file; in another order the comparison at the end
    // would fail.
    const QByteArray before("[General]\n"
                            "a=@ByteArray({\\\"id\\\":\\\"\\xe4\\xb8\\xad\\\"})\n"
                            "b=1717199999000, 2, -1, \\x65b0\\x529f\\x80fd.png\n"
                            "caf%E9=cr\\xe8me\n"
                            "d=@DateTime(\\0\\0\\0\\x10\\0%\\x8b\\xa9\\x3\\x13\\xe1\\x80\\x2)\n"
                            "drop=x\n"
                            "v=@Variant(\\0\\0\\0\\v\\0\\xff\\xff\\xff\\xff)\n"
                            "%U6D88%U606F=\\x503c\n");
    const QString path = dir.filePath(QStringLiteral("rewrite.ini"));
    QVERIFY(writeFile(path, before));
    {
        QSettings settings(path, ours);
        settings.remove(QStringLiteral("drop"));
        // Writes now, not in the destructor, so that the status asked next covers the write as
        // well as the read.
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    // The expected file is the input less one line, so a change in how another entry is escaped or
    // typed shows as a difference in bytes.
    QByteArray after = before;
    after.replace("drop=x\n", "");
#ifdef Q_OS_WIN
    // The input was written with \n, but the whole file is rewritten, so even the lines of
    // untouched entries get the platform's line end.
    after.replace("\n", "\r\n");
#endif
    QCOMPARE(readFile(path), after);
}

TRV_TEST_MAIN(tst_IniFormat)
#include "tst_iniformat.moc"
