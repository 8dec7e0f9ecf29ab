#pragma once

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

//! What the library makes of one field of a policy.
struct FieldNote
{
    enum Verdict { Read, Missing, Ignored, Clamped, Warning };
    QString field;
    Verdict verdict;
    QString detail;
};

/*!
 * A policy read by the same rules the library applies when it loads its inbox,
 * written again here for authors: the demo cannot reach the library's
 * internals (only its file-name rule, a pure function, is compiled in).
 * Besides the record it keeps a note per field saying what was read, ignored
 * or clamped.
 */
class PolicyReader
{
public:
    enum PushType { Broadcast = 0, LoginUser = 1, Specify = 2 };

    //! Reads \a document; a null document gives an invalid reader.
    explicit PolicyReader(const QJsonDocument &document);

    bool isValid() const { return m_valid; }
    //! The inbox's time window test: from ≤ now ≤ end, with missing bounds as 0.
    bool isDue(qint64 now) const { return m_inboxFrom <= now && now <= m_inboxEnd; }
    bool droppedAs1001() const { return m_dropped1001; }
    bool hasBinding() const { return m_hasBinding; }
    bool hasWindow() const { return m_hasWindow; }

    QString id() const { return m_id; }
    QString messageHash() const { return m_messageHash; }
    QString describe() const { return m_describe; }
    QString fncode() const { return m_fncode; }
    int matchCount() const { return m_matchCount; }
    qint64 from() const { return m_from; }
    qint64 end() const { return m_end; }
    qint64 createdAt() const { return m_createdAt; }
    PushType pushType() const { return m_pushType; }
    bool border() const { return m_border; }
    QString name() const { return m_name; }
    QString target() const { return m_target; }
    QString url() const { return m_url; }
    QString image() const { return m_image; }
    //! urlFileName for a bordered message, else imageFileName: the last segment of the address's path.
    QString fileName() const;
    //! The file name is one the library downloads and shows (TRVMessageFileName).
    bool hasPlainFileName() const;
    //! Why the library refuses the file name, or empty.
    QString fileNameRefusal() const;

    QList<FieldNote> notes() const { return m_notes; }
    //! What an operation key or wildcard in "describe" stands for.
    static QList<FieldNote> describeNotes(const QString &describe);
    //! The class names whose forms the library names in operation keys.
    static QStringList formNames();
    static QString pushTypeName(PushType type);

private:
    void note(const QString &field, FieldNote::Verdict verdict, const QString &detail);
    QString readText(const QJsonObject &object, const QString &key, const QString &field);
    qint64 readTime(const QJsonObject &object, const QString &key);
    void readWindow(const QJsonObject &policy);

    bool m_valid = false;
    qint64 m_inboxFrom = 0;
    qint64 m_inboxEnd = 0;
    bool m_dropped1001 = false;
    bool m_hasBinding = false;
    bool m_hasWindow = false;
    QString m_id;
    QString m_messageHash;
    QString m_describe;
    QString m_fncode;
    int m_matchCount = 0;
    qint64 m_from = 0;
    qint64 m_end = 0;
    qint64 m_createdAt = 0;
    PushType m_pushType = Broadcast;
    bool m_border = false;
    QString m_name;
    QString m_target;
    QString m_url;
    QString m_image;
    QList<FieldNote> m_notes;
};
