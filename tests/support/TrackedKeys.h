#pragma once

#include <QtCore/QStringList>
#include <QtTest/QSignalSpy>

QT_BEGIN_NAMESPACE
class QPushButton;
QT_END_NAMESPACE
class TRVControlManger;

namespace TrvTest {

class RealInput;

/*!
 * The operation keys a tracker reports, in order. "Nothing else was reported" is shown by a
 * later input whose own report marks the end: settle() clicks a marker button through the X
 * server and waits for its key, after every report of the input sent before it.
 */
class TrackedKeys
{
public:
    explicit TrackedKeys(TRVControlManger *tracker);

    QStringList keys() const;
    void clear() { m_spy.clear(); }
    //! Clicks \a marker (text "Marker") with real input; false when its report never came (bounded wait).
    bool settle(RealInput &input, QPushButton *marker);
    //! \a keys followed by the marker's key.
    static QStringList withMarker(const QStringList &keys);

private:
    QSignalSpy m_spy;
};

} // namespace TrvTest
