#pragma once

#include "OperationServerConfig.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QSize>
#include <QtCore/QTemporaryDir>
#include <QtGui/QColor>

#include <functional>
#include <memory>

namespace TrvTest {

//! Settings every test process needs before its QApplication exists.
void prepareProcess(const char *testName);

//! Whether this Windows program runs under Wine rather than on Windows itself.
bool runningUnderWine();

/*!
 * The arguments for QTest::qExec(): those given; or, when none are and TRV_TEST_LEAVE_OUT names
 * test functions (comma-separated: another ctest entry runs them, see trv_split_test in
 * tests/CMakeLists.txt), every other test function of \a test, so that a function added later
 * runs here without being listed anywhere.
 */
QStringList testArguments(const QObject &test, int argc, char **argv);

/*!
 * A writable data location in a temporary folder: XDG_DATA_HOME points into it,
 * and the shared and user folders that the service derives exist (the library
 * creates no folders itself). Windows takes AppData from the user's profile, not
 * from the environment: there the tests' own organisation folder in it is emptied
 * instead, when the location is made and when it goes.
 */
class DataLocation
{
public:
    explicit DataLocation(const QString &account = QStringLiteral("alice"));
    ~DataLocation();

    QString root() const;
    //! This test's organisation folder, which holds every file the library keeps (on Windows in
    //! AppData, beside other programs' folders; elsewhere below root())
    QString organisationFolder() const;
    QString sharedFolder() const; //!< ends with "/"
    QString userFolder() const;   //!< for the account given; ends with "/"
    QString account() const { return m_account; }
    QVariantMap userContext() const; //!< Account plus MrvID, Version, Location

    QString inboxPath() const;     //!< operationMessage_VKSMSG.ini
    QString countersPath() const;  //!< operationMessage.ini
    QString broadcastPath() const; //!< deviceMessage.ini
    QString logPath() const;       //!< messageLog.txt

    //! Stores a policy the way the host component does: bytes in the local 8-bit code page.
    void addPolicy(const QString &key, const QJsonObject &policy) const;
    void addRawPolicy(const QString &key, const QByteArray &value) const;
    /*!
     * Fills the inbox with \a count policies through one settings object, so that the store is
     * written once: policy i is \a make(i, key), stored as compact UTF-8 JSON under the key "p"
     * and i padded with zeros to \a keyDigits. Answers the keys in that order.
     */
    QStringList addPolicies(int count, int keyDigits, const std::function<QJsonObject(int, const QString &)> &make) const;

private:
    QTemporaryDir m_dir;
    QString m_account;
    QString m_dataHome; //!< the folder that holds the organisation's folder
    QByteArray m_previousDataHome;
};

/*!
 * A policy that is due now and shows an image message for \a fncode when
 * \a describe matches; callers adjust fields as they need.
 */
QJsonObject makePolicy(const QString &id, const QString &describe, const QString &fncode,
                       const QString &imageUrl = QString());

//! A PNG of \a size filled with \a colour, as a message server sends one.
QByteArray pngBytes(const QSize &size = QSize(8, 8), const QColor &colour = Qt::darkGreen);

//! Writes Config/OperationServerConfig.ini into \a folder; answers the configuration read back from it.
OperationServerConfig writeConfig(const QString &folder, const QMap<QString, QString> &values);

//! Every file below \a folder with a digest of its bytes: compare two to see that nothing was written.
QMap<QString, QByteArray> fileDigests(const QString &folder);

//! Writes an INI file with \a values as top-level keys.
void writeIni(const QString &path, const QMap<QString, QVariant> &values);

} // namespace TrvTest

#define TRV_TEST_MAIN(TestObject)                                                                                      \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        TrvTest::prepareProcess(#TestObject);                                                                          \
        QApplication app(argc, argv);                                                                                  \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, TrvTest::testArguments(tc, argc, argv));                                              \
    }
