#pragma once

#include "ITRVUserActionCurWid.h"

#include <QtWidgets/QWidget>

namespace TrvTest {

//! A host work window: the name it reports is the first part of operation keys while it is current.
class WorkWindow : public QWidget, public ITRVUserActionCurWid
{
    Q_OBJECT
    Q_INTERFACES(ITRVUserActionCurWid)

public:
    explicit WorkWindow(const QString &name)
        : m_name(name)
    {
    }
    QString curWidName() const override { return m_name; }

private:
    QString m_name;
};

} // namespace TrvTest
