// A host shipped without Qt's image-format plugins: its GIF and JPEG messages cannot show, and
// the display category says which plugin is missing instead of blaming the file. PNG is built
// into Qt and shows all the same.
#include "DisplayFixture.h"

#include "TRVPictureBound.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QImageReader>

using DisplayTest::Env;

class TestPicturePlugins : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void missingPluginNamed_data();
    void missingPluginNamed();

private:
    QTemporaryDir m_noPlugins;
    OperationServerConfig m_config;
};

void TestPicturePlugins::initTestCase()
{
    QVERIFY(m_noPlugins.isValid());
    // The process finds plugins in an empty folder only, as a host without imageformats/ does.
    QCoreApplication::setLibraryPaths({m_noPlugins.path()});
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    QVERIFY2(!formats.contains("gif") && !formats.contains("jpeg"), formats.join(' ').constData());
    QVERIFY(formats.contains("png"));
    m_config = TrvTest::writeConfig(QCoreApplication::applicationDirPath(), {});
}

void TestPicturePlugins::cleanup()
{
    DisplayTest::closePopups();
}

void TestPicturePlugins::missingPluginNamed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("missing");
    // A 1 x 1 GIF, and the start of a JPEG: the signature alone names the format.
    QTest::newRow("gif") << QStringLiteral(
            "note.gif") << QByteArray::fromHex("47494638396101000100800000000000ffffff2c00000000010001000002024401003b")
                         << QByteArray("gif");
    QTest::newRow("jpeg") << QStringLiteral("note.jpg")
                          << QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000") << QByteArray("jpeg");
    QTest::newRow("png, built in") << QStringLiteral("note.png") << QByteArray() << QByteArray();
}

void TestPicturePlugins::missingPluginNamed()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, missing);
    Env env(m_config);
    const QString key = QStringLiteral("W-F-QPushButton-m1");
    env.addPolicy(QStringLiteral("p1"),
                  TrvTest::makePolicy(QStringLiteral("m1"), key, QStringLiteral("F-1"),
                                      QStringLiteral("http://127.0.0.1:9/m/") + name),
                  bytes.isEmpty());
    const QString path = env.data.userFolder() + name;
    if (!bytes.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }
    QCOMPARE(TRVPictureBound::missingFormat(path), missing);

    const TrvTest::MessageCapture warnings("trv.operationmessage.display", {QtWarningMsg});
    env.load();
    env.operate(key);
    if (missing.isEmpty()) {
        QTRY_COMPARE(DisplayTest::popups().size(), 1);
        QVERIFY2(!warnings.contains(QStringLiteral("image-format plugin")),
                 qPrintable(warnings.lines().join(QLatin1Char('\n'))));
        return;
    }
    QVERIFY(DisplayTest::popups().isEmpty());
    const QString expected = QStringLiteral("no image-format plugin for \"%1\"").arg(QLatin1String(missing));
    QVERIFY2(warnings.contains(expected), qPrintable(warnings.lines().join(QLatin1Char('\n'))));
    QVERIFY2(warnings.contains(path), qPrintable(warnings.lines().join(QLatin1Char('\n'))));
}

TRV_TEST_MAIN(TestPicturePlugins)
#include "tst_pictureplugins.moc"
