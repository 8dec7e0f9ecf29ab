#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

class TRVControlManger;

//! An operation that has begun on an object and not yet ended.
struct PendingOperation
{
    //! Only ever compared once the object is gone, never followed.
    QObject *object = nullptr;
    //! Milliseconds since the epoch: the local time is only made for a report that goes out.
    qint64 beginMs = 0;
    //! Non-zero for an operation begun by a key: it names the entry for its clean-up.
    quint64 keySerial = 0;
    //! Non-zero for a choice begun in a combo box's open list: the input event that began it.
    quint64 listInput = 0;
};

/*!
 * Common base of the control wrappers. A wrapper watches one kind of object,
 * pushes a PendingOperation when an operation begins on one of them and, when
 * the matching end arrives for the object on top, reports the operation key
 * through the manager's sendUserActionLog().
 */
class TRVBaseControl : public QObject
{
    Q_OBJECT

public:
    explicit TRVBaseControl(TRVControlManger *manager);
    ~TRVBaseControl() override;

    virtual void tryAddControl(QObject *obj);
    virtual QList<QObject *> controls() const;
    virtual QObject *controlByKey(const QString &key) const;
    virtual QStringList controlKeys() const;
    virtual bool acceptsControl(QObject *obj) const;
    virtual QString controlText(QObject *obj) const;

    //! Class names from the top-level ancestor down to \a obj, joined by "|".
    QString classNamePath(QObject *obj) const;
    //! "window-form-class-text", with the text escaped.
    QString operationKey(QObject *obj) const;
    //! Whether an operation on \a obj can match a policy the service listens for.
    bool mayMatch(QObject *obj) const;
    void reportOperation(const QDateTime &beginTime, const QDateTime &endTime, const QString &url);

    //! Quotes get a backslash first, then every backslash is doubled; policy authors rely on this.
    static QString escapeText(const QString &text);

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    virtual void addControl(QObject *obj);
    void beginOperation(QObject *obj);
    void endOperation(QObject *source);

    //! Whether operations done from the keyboard are reported as well (off unless the host opts in).
    bool tracksKeyboard() const;
    //! Begins an operation at a key event. The key's own handling runs right after the filter;
    //! if nothing ended the operation by the time it is over, the entry goes again.
    void beginKeyOperation(QObject *obj);
    //! True when a key-begun operation on \a obj is still under way once its key event is over.
    virtual bool keyOperationContinues(QObject *obj) const;
    //! Begins a choice in \a obj's open list at the user's input event number \a input; an
    //! earlier such entry of \a obj goes, so that releases that chose nothing do not pile up.
    void beginListOperation(QObject *obj, quint64 input);
    //! Removes \a obj's entries begun in its list but the one begun by the input \a keepInput
    //! and, with \a keys, those begun by keys.
    void dropChoiceOperations(QObject *obj, quint64 keepInput, bool keys);
    //! Whether \a obj is watched by this wrapper.
    bool watches(QObject *obj) const { return m_controlIndex.contains(obj); }

protected Q_SLOTS:
    //! Connected to the watched object's destroyed(QObject*); the argument
    //! saves a QObject::sender() lookup, which is linear in the number of senders.
    virtual void doRemoveControl(QObject *obj);

private:
    void compactControls();
    void dropKeyOperation(QObject *obj, quint64 serial);

    // Watched objects in the order they were added. A destroyed object leaves
    // a null tombstone that compactControls() sweeps out once they pile up,
    // so that destruction stays linear overall.
    QList<QObject *> m_controls;
    TRVControlManger *m_manager;
    QHash<QObject *, int> m_controlIndex; // position in m_controls
    int m_tombstones = 0;
    // Used as a stack: only the last entry is looked at or removed. Contiguous, so that an
    // operation allocates nothing once the first has grown it.
    QVector<PendingOperation> m_pending;
    quint64 m_keySerial = 0;
};
