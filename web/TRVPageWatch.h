#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QTimer>

QT_BEGIN_NAMESPACE
class QWebEnginePage;
QT_END_NAMESPACE

/*!
 * Watches one open page for what it may cost the host: the engine's browser side lives in
 * the host's process, so what a page keeps there (Blobs, for one) grows the host. While the
 * page is shown, the host's resident memory is sampled, and the page is asked for a trivial
 * answer in a world of its own; exceeded() tells once that the host grew by more than the
 * memory bound since the watch began, or that the page left a question unanswered for longer
 * than the answer bound. Both bounds can be changed, for tests.
 */
class TRVPageWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 defaultMemoryGrowth = qint64(512) * 1024 * 1024;
    static constexpr int defaultAnswerBound = 5000;
    static constexpr int sampleInterval = 250;

    TRVPageWatch(QWebEnginePage *page, QObject *parent);

    void setMemoryGrowthBound(qint64 bytes) { memoryBound = bytes; }
    qint64 memoryGrowthBound() const { return memoryBound; }
    void setAnswerBound(int ms) { answerBound = ms; }
    int answerBoundMs() const { return answerBound; }

    //! The resident memory of this process in bytes; -1 where the system does not tell.
    static qint64 residentBytes();

Q_SIGNALS:
    void exceeded(const QString &why);

private:
    void sample();
    void stop(const QString &why);

    QPointer<QWebEnginePage> page;
    QTimer timer;
    QElapsedTimer asked; //!< runs while a question to the page is unanswered
    int generation = 0;  //!< a navigation drops the question; a late answer to it counts for nothing
    qint64 baseline = -1;
    qint64 memoryBound = defaultMemoryGrowth;
    int answerBound = defaultAnswerBound;
    bool stopped = false;
};
