/*
 * Turns a tracker's recorded signals into a list of operation keys, and ends a stretch of input
 * with a marker click whose own key has to arrive last.
 */
#include "TrackedKeys.h"

#include "RealInput.h"
#include "TRVControlManger.h"

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>

namespace TrvTest {

namespace {

const QString kMarkerKey = QStringLiteral("--QPushButton-Marker");

} // namespace

TrackedKeys::TrackedKeys(TRVControlManger *tracker)
    : m_spy(tracker, &TRVControlManger::sendUserActionLog)
{
}

QStringList TrackedKeys::keys() const
{
    QStringList all;
    for (const QList<QVariant> &report : m_spy)
        all << report.at(2).toString();
    return all;
}

bool TrackedKeys::settle(RealInput &input, QPushButton *marker)
{
    const int before = m_spy.count();
    // Apart in time from the click before it: one click each.
    QTest::qWait(RealInput::ClicksApartMs);
    input.click(marker);
    // The count has to grow first: a marker key left from an earlier call would otherwise pass at
    // once, and constLast() needs a non-empty list.
    return QTest::qWaitFor([this, before] { return m_spy.count() > before && keys().constLast() == kMarkerKey; });
}

QStringList TrackedKeys::withMarker(const QStringList &keys)
{
    return keys + QStringList{kMarkerKey};
}

} // namespace TrvTest
