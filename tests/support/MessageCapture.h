#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

namespace TrvTest {

/*!
 * Captures what Qt logs while an instance lives: the messages of one logging
 * category (of every category when none is named) and, when types are given,
 * of those types only. Every message still goes on to the handler installed
 * before, so QtTest prints it and QTest::ignoreMessage() still sees it, unless
 * the capture keeps what it captures (a page in a loop would fill the output).
 *
 * Captures nest, the inner one ending first; messages logged on other threads
 * (Qt's network threads) are captured too.
 */
class MessageCapture
{
public:
    enum HandOn {
        HandOnAll,   //!< every message goes on to the handler before
        HandOnOthers //!< only those this capture does not take
    };

    explicit MessageCapture(const QByteArray &category = QByteArray(), const QList<QtMsgType> &types = {},
                            HandOn handOn = HandOnAll);
    ~MessageCapture();
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    //! The texts captured, oldest first.
    QStringList texts() const;
    //! The same messages as "category: text".
    QStringList lines() const;
    //! Whether a captured line ("category: text") holds \a text.
    bool contains(const QString &text) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text);
    void deliver(QtMsgType type, const QMessageLogContext &context, const QString &text);

    QByteArray m_category;
    QList<QtMsgType> m_types;
    HandOn m_handOn;
    QStringList m_texts;
    QStringList m_lines;
    MessageCapture *m_outer = nullptr;
    QtMessageHandler m_previous = nullptr;
};

} // namespace TrvTest
