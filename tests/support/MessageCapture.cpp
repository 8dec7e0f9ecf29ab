/*
 * Links live captures into a stack and routes Qt's process-wide message handler through it. Only
 * the outermost capture installs the handler and later puts the old one back; a message enters at
 * the innermost and walks outwards, each capture filtering it on the way. One lock guards both the
 * stack and the captured lists.
 */
#include "MessageCapture.h"

#include <QtCore/QMutex>

namespace TrvTest {
namespace {

// One lock for the chain of captures and what they hold: messages come from any thread.
QRecursiveMutex s_mutex;
MessageCapture *s_innermost = nullptr;

} // namespace

MessageCapture::MessageCapture(const QByteArray &category, const QList<QtMsgType> &types, HandOn handOn)
    : m_category(category)
    , m_types(types)
    , m_handOn(handOn)
{
    QMutexLocker lock(&s_mutex);
    m_outer = s_innermost;
    s_innermost = this;
    // An inner capture hands on to the outer one, which keeps the handler it found.
    if (!m_outer)
        m_previous = qInstallMessageHandler(&MessageCapture::handler);
}

MessageCapture::~MessageCapture()
{
    QMutexLocker lock(&s_mutex);
    // Destroying an outer capture first would leave the inner one's m_outer dangling.
    Q_ASSERT(s_innermost == this);
    s_innermost = m_outer;
    if (!m_outer)
        qInstallMessageHandler(m_previous);
}

QStringList MessageCapture::texts() const
{
    QMutexLocker lock(&s_mutex);
    return m_texts;
}

QStringList MessageCapture::lines() const
{
    QMutexLocker lock(&s_mutex);
    return m_lines;
}

bool MessageCapture::contains(const QString &text) const
{
    QMutexLocker lock(&s_mutex);
    for (const QString &line : m_lines) {
        if (line.contains(text))
            return true;
    }
    return false;
}

void MessageCapture::clear()
{
    QMutexLocker lock(&s_mutex);
    m_texts.clear();
    m_lines.clear();
}

void MessageCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QMutexLocker lock(&s_mutex);
    // Null when another thread entered the handler just as the last capture ended: it waited for
    // the lock, and its message is dropped.
    if (s_innermost)
        s_innermost->deliver(type, context, text);
}

void MessageCapture::deliver(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const QByteArray category(context.category ? context.category : "");
    if ((m_category.isEmpty() || category == m_category) && (m_types.isEmpty() || m_types.contains(type))) {
        m_texts.append(text);
        m_lines.append(QString::fromUtf8(category) + QStringLiteral(": ") + text);
        // Ends the walk here, so outer captures miss the message too, even where their filters
        // match it.
        if (m_handOn == HandOnOthers)
            return;
    }
    if (m_outer)
        m_outer->deliver(type, context, text);
    else if (m_previous)
        m_previous(type, context, text);
}

} // namespace TrvTest
