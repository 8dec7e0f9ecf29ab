#pragma once

// Shared pieces of the display tests: a service on its own data location, the
// capture of the display logging category, and the popups on screen.
#include "TRVOperationGraphPopup.h"
#include "TRVOperationMessageService.h"
#include "TRVReceiptOutbox.h"
#include "TRVStore.h"

#include "HttpPeer.h"
#include "MessageCapture.h"
#include "TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonObject>
#include <QtCore/QSettings>
#include <QtGui/QImage>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

#include <memory>

namespace DisplayTest {

//! Lines of the "trv.operationmessage.display" category, captured while an instance lives.
class DisplayLines : public TrvTest::MessageCapture
{
public:
    //! With \a enable false the category keeps its default (off) and the capture shows what leaks.
    explicit DisplayLines(bool enable = true)
        : MessageCapture("trv.operationmessage.display")
    {
        if (enable)
            QLoggingCategory::setFilterRules(QStringLiteral("trv.operationmessage.display.debug=true"));
    }
    ~DisplayLines() { QLoggingCategory::setFilterRules(QString()); }
};

//! Whether the widget is a web popup; it comes from the web module, so only its class name tells.
inline bool isWebPopup(const QWidget *widget)
{
    return widget->inherits("TRVOperationGraphTextPopup");
}

//! Whether the widget is one of the message popups.
inline bool isPopup(QWidget *widget)
{
    return qobject_cast<TRVOperationGraphPopup *>(widget) || isWebPopup(widget);
}

//! The message popups currently on screen.
inline QList<QWidget *> popups()
{
    QList<QWidget *> result;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && isPopup(widget))
            result.append(widget);
    }
    return result;
}

//! Closes every popup without a popup action, so no receipt follows.
inline void closePopups()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (isPopup(widget)) {
            widget->close();
            widget->deleteLater();
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

//! A service with a data location of its own, its user context set.
class Env
{
public:
    explicit Env(const OperationServerConfig &config, const QString &account = QStringLiteral("alice"))
        : data(account)
        , service(new TRVOperationMessageService(config))
    {
        service->setUserContext(data.userContext());
    }

    //! Stores the policy in the inbox and, unless told not to, its image file in the user folder.
    void addPolicy(const QString &key, const QJsonObject &policy, bool withFile = true) const
    {
        data.addPolicy(key, policy);
        if (withFile)
            writeImage(data.userFolder() + imageName(policy));
    }

    static QString imageName(const QJsonObject &policy)
    {
        return policy.value(QStringLiteral("image")).toString().section(QLatin1Char('/'), -1);
    }

    static void writeImage(const QString &path)
    {
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(path, "PNG"));
    }

    void load() const { service->loadMessages(); }

    //! One finished operation, as the tracker reports it, and the display it starts.
    void operate(const QString &key) const
    {
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(QMetaObject::invokeMethod(service.get(), "onControlLogAction", Qt::DirectConnection,
                                          Q_ARG(QDateTime, now), Q_ARG(QDateTime, now), Q_ARG(QString, key)));
        settle();
    }

    //! Until the picture of a display has been decoded (or refused) away from the GUI thread.
    void settle() const { QTRY_COMPARE_WITH_TIMEOUT(service->picturesDecoding(), 0, 10000); }

    //! Nothing in flight or due: every receipt sent has reached its server, and no other goes.
    bool receiptsIdle() const { return service->receiptOutbox()->idle(); }

    QStringList counter(const QString &id) const
    {
        // The counting steps this process has not written yet (those of the last second) first.
        service->flushCounters();
        // Read anew: QSettings keeps a file it read while its size and time stay, and two writes
        // of one entry within the file system's time step have both.
        return TRVStore(data.countersPath()).value(id).toStringList();
    }

    void setCounter(const QString &id, const QStringList &entry) const
    {
        QSettings counters(data.countersPath(), QSettings::IniFormat);
        counters.setValue(id, entry);
    }

    QStringList broadcastKeys() const
    {
        const QSettings broadcasts(data.broadcastPath(), QSettings::IniFormat);
        return broadcasts.allKeys();
    }

    QStringList loadedIds() const
    {
        QStringList ids;
        for (const OperationMessage &message : service->loadedMessages())
            ids.append(message.id);
        return ids;
    }

    //! The texts of the diagnostic log's entries, without their time of day.
    QStringList logEntries() const
    {
        QFile file(data.logPath());
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        QStringList entries;
        const QStringList chunks = QString::fromUtf8(file.readAll()).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
        for (const QString &chunk : chunks)
            entries.append(chunk.mid(9));
        return entries;
    }

    QStringList logEntriesStartingWith(const QString &prefix) const
    {
        QStringList result;
        for (const QString &entry : logEntries()) {
            if (entry.startsWith(prefix))
                result.append(entry);
        }
        return result;
    }

    TrvTest::DataLocation data;
    std::unique_ptr<TRVOperationMessageService> service;
};

//! The fields of a form body, decoded as form decoders do ("+" is a space, then percent-decoding).
inline QMap<QString, QString> formFields(const QByteArray &body)
{
    const auto decoded = [](QByteArray part) {
        return QString::fromUtf8(QByteArray::fromPercentEncoding(part.replace('+', ' ')));
    };
    QMap<QString, QString> fields;
    for (const QByteArray &pair : body.split('&')) {
        const int eq = pair.indexOf('=');
        fields.insert(decoded(pair.left(eq)), decoded(pair.mid(eq + 1)));
    }
    return fields;
}

} // namespace DisplayTest
