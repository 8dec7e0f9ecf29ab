// Tracking: the per-event cost of the application-wide filter, and how
// discovery (Show) and destruction scale with the number of watched widgets,
// from 1,000 to 50,000.
#include "BenchCommon.h"

#include "TRVControlManger.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QList>
#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <memory>

namespace {

constexpr int kEventsPerIteration = 1000;
constexpr int kBatch = 500;        // widgets shown per discovery iteration
constexpr int kPerContainer = 100; // widgets per container when filling up

// The baseline of the per-event figure: an application filter that does nothing.
class EmptyFilter : public QObject
{
public:
    EmptyFilter() { QCoreApplication::instance()->installEventFilter(this); }
    ~EmptyFilter() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject *, QEvent *) override { return false; }
};

// The discovery the tracker replaces: one ordered list, searched linearly on
// every Show and on every destruction.
class NaiveTracker : public QObject
{
public:
    NaiveTracker() { QCoreApplication::instance()->installEventFilter(this); }
    ~NaiveTracker() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !m_controls.contains(watched)) {
            m_controls.append(watched);
            watched->installEventFilter(this);
            connect(watched, &QObject::destroyed, this, [this](QObject *obj) { m_controls.removeOne(obj); });
        }
        return false;
    }

private:
    QList<QObject *> m_controls;
};

// TrackerKeys: the tracker with keyboard operations tracked as well.
enum class Mode { EmptyFilter, Tracker, TrackerKeys, Naive };

std::unique_ptr<QObject> startWatching(Mode mode)
{
    switch (mode) {
    case Mode::EmptyFilter:
        return std::make_unique<EmptyFilter>();
    case Mode::Naive:
        return std::make_unique<NaiveTracker>();
    case Mode::Tracker:
    case Mode::TrackerKeys: {
        auto tracker = std::make_unique<TRVControlManger>();
        tracker->setTrackKeyboardOperations(mode == Mode::TrackerKeys);
        tracker->init();
        return tracker;
    }
    }
    return nullptr;
}

// A small shown top-level window. It is really on the (virtual) screen and
// painted, so that Qt keeps no growing list of widgets waiting for paint; the
// benchmark widgets lie outside it and cost no painting.
std::unique_ptr<QWidget> makeStage()
{
    auto window = std::make_unique<QWidget>();
    window->resize(200, 200);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("benchmark window not exposed");
    return window;
}

// A hidden container with \a count buttons; showing it shows them all.
QWidget *makeContainer(QWidget *parent, int count)
{
    auto *container = new QWidget(parent);
    container->move(-10000, -10000);
    for (int i = 0; i < count; ++i)
        new QPushButton(QStringLiteral("Button %1").arg(i), container);
    return container;
}

// Shows \a widgets new buttons below \a stage, in containers of kPerContainer
// and groups of ten containers, so that no widget has more than a hundred
// siblings: Qt's own cost of a widget grows with its siblings.
QList<QWidget *> fill(QWidget *stage, int widgets)
{
    QList<QWidget *> containers;
    QWidget *group = nullptr;
    for (int done = 0; done < widgets; done += kPerContainer) {
        if (containers.size() % 10 == 0) {
            group = new QWidget(stage);
            group->move(-10000, -10000);
            group->show();
        }
        QWidget *c = makeContainer(group, std::min(kPerContainer, widgets - done));
        c->show();
        containers.append(c);
        // Qt compresses posted events by scanning its whole queue: keep it short.
        QCoreApplication::sendPostedEvents();
    }
    QCoreApplication::processEvents();
    return containers;
}

void eventCost(benchmark::State &state, Mode mode, bool mouseMove)
{
    auto stage = makeStage();
    auto watching = startWatching(mode);
    // Shown after tracking starts, so the tracker watches it.
    auto *button = new QPushButton(QStringLiteral("OK"), stage.get());
    button->show();
    QObject plain;
    QCoreApplication::processEvents();

    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QEvent user(QEvent::User);
    QObject *target = mouseMove ? static_cast<QObject *>(button) : &plain;
    QEvent *event = mouseMove ? static_cast<QEvent *>(&move) : &user;
    Stopwatch watch;
    for (auto _ : state) {
        watch.start();
        for (int i = 0; i < kEventsPerIteration; ++i)
            QCoreApplication::sendEvent(target, event);
        state.SetIterationTime(watch.seconds());
    }
    state.SetItemsProcessed(state.iterations() * kEventsPerIteration);
}

void discovery(benchmark::State &state, Mode mode, int watched)
{
    auto stage = makeStage();
    auto watching = startWatching(mode);
    fill(stage.get(), watched);
    Stopwatch watch;
    int round = 0;
    for (auto _ : state) {
        QWidget *batch = makeContainer(stage.get(), kBatch);
        watch.start();
        batch->show();
        state.SetIterationTime(watch.seconds());
        delete batch; // keeps the number of watched widgets where it was
        QCoreApplication::sendPostedEvents();
        if (++round % 16 == 0)
            QCoreApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * (kBatch + 1));
}

// Destroys a batch of freshly shown widgets while \a watched others are
// watched. Fresh widgets are equally warm in the processor's caches at either
// size, so the figure shows the tracker's bookkeeping rather than memory
// effects; they are also the last entries of the tracker's list, the far end
// for a linear search.
// Out of line, so that instruction counts of the timed part alone can be
// taken (valgrind --tool=callgrind --toggle-collect='*destroyWidget*').
Q_NEVER_INLINE void destroyWidget(QWidget *widget)
{
    delete widget;
}

void destruction(benchmark::State &state, Mode mode, int watched)
{
    auto stage = makeStage();
    auto watching = startWatching(mode);
    fill(stage.get(), watched);
    Stopwatch watch;
    for (auto _ : state) {
        const QList<QWidget *> batch = fill(stage.get(), kBatch);
        double seconds = 0;
        QWidget *group = batch.first()->parentWidget();
        for (QWidget *c : batch) {
            // Hidden first, untimed: Qt's repaint bookkeeping for a visible widget
            // grows with its siblings and is no part of the tracker's cost.
            c->hide();
            QCoreApplication::sendPostedEvents();
            watch.start();
            destroyWidget(c);
            seconds += watch.seconds();
            // Deleting posts events to the parent; a long queue would make every
            // later post slower by Qt's compression scan, whatever the tracker does.
            QCoreApplication::sendPostedEvents();
        }
        state.SetIterationTime(seconds);
        delete group;
    }
    state.SetItemsProcessed(state.iterations() * (kBatch + kBatch / kPerContainer));
}

} // namespace

void registerTrackingBenchmarks(std::vector<Figure> &figures, std::vector<CurveSeries> &curves)
{
    configure(benchmark::RegisterBenchmark("tracking/mouse_move/empty_filter", eventCost, Mode::EmptyFilter, true));
    configure(benchmark::RegisterBenchmark("tracking/mouse_move/tracker", eventCost, Mode::Tracker, true));
    configure(benchmark::RegisterBenchmark("tracking/plain_event/empty_filter", eventCost, Mode::EmptyFilter, false));
    configure(benchmark::RegisterBenchmark("tracking/plain_event/tracker", eventCost, Mode::Tracker, false));
    figures.push_back({QStringLiteral("Tracking: ignored event (mouse move on a watched button), tracker over an "
                                      "empty application filter"),
                       "tracking/mouse_move/tracker", "tracking/mouse_move/empty_filter", 1.2, QString()});
    figures.push_back({QStringLiteral("Tracking: ignored event (plain event on an unwatched object), tracker over an "
                                      "empty application filter"),
                       "tracking/plain_event/tracker", "tracking/plain_event/empty_filter", 1.2, QString()});
    configure(benchmark::RegisterBenchmark("tracking/mouse_move/tracker_keys", eventCost, Mode::TrackerKeys, true));
    configure(benchmark::RegisterBenchmark("tracking/plain_event/tracker_keys", eventCost, Mode::TrackerKeys, false));
    figures.push_back({QStringLiteral("  with TrackKeyboardOperations: mouse move on a watched button"),
                       "tracking/mouse_move/tracker_keys", "tracking/mouse_move/empty_filter", 1.2, QString()});
    figures.push_back({QStringLiteral("  with TrackKeyboardOperations: plain event on an unwatched object"),
                       "tracking/plain_event/tracker_keys", "tracking/plain_event/empty_filter", 1.2, QString()});

    for (const int n : curveSizes()) {
        const std::string size = std::to_string(n);
        configure(benchmark::RegisterBenchmark(("discovery/tracker/" + size).c_str(), discovery, Mode::Tracker, n));
        configure(benchmark::RegisterBenchmark(("discovery/naive/" + size).c_str(), discovery, Mode::Naive, n));
        configure(benchmark::RegisterBenchmark(("destruction/tracker/" + size).c_str(), destruction, Mode::Tracker, n));
        configure(benchmark::RegisterBenchmark(("destruction/naive/" + size).c_str(), destruction, Mode::Naive, n));
        configure(benchmark::RegisterBenchmark(("destruction/untracked/" + size).c_str(), destruction, Mode::EmptyFilter, n));
    }
    figures.push_back({QStringLiteral("Discovery: per widget shown, 20,000 watched over 1,000 watched"),
                       "discovery/tracker/20000", "discovery/tracker/1000", 1.5, QString()});
    figures.push_back({QStringLiteral("  naive form: one list searched linearly on every Show"), "discovery/naive/20000",
                       "discovery/naive/1000", 0, QStringLiteral("what the hash beside the list saves")});
    figures.push_back({QStringLiteral("Destruction: per widget destroyed, 20,000 watched over 1,000 watched"),
                       "destruction/tracker/20000", "destruction/tracker/1000", 1.5, QString()});
    figures.push_back({QStringLiteral("  naive form: removal from that list by linear search"),
                       "destruction/naive/20000", "destruction/naive/1000", 0, QString()});
    figures.push_back({QStringLiteral("  without tracking: Qt's own cost of destroying a widget"),
                       "destruction/untracked/20000", "destruction/untracked/1000", 0,
                       QStringLiteral("the part of the figure the tracker cannot change")});

    const QString discovery = QStringLiteral("discovery");
    const QString destruction = QStringLiteral("destruction");
    curves.push_back({discovery, QStringLiteral("tracker (hash beside the list)"), "discovery/tracker/", {}});
    curves.push_back({discovery, QStringLiteral("naive form (list searched on every Show)"), "discovery/naive/", {}});
    curves.push_back({destruction, QStringLiteral("tracker"), "destruction/tracker/", {}});
    curves.push_back({destruction, QStringLiteral("naive form (removal by linear search)"), "destruction/naive/", {}});
    curves.push_back({destruction, QStringLiteral("without tracking (Qt alone)"), "destruction/untracked/", {}});
}
