/*
 * Lays out a form with two controls that trigger messages, the image button and the custom
 * control, and hands them out through accessors.
 */
#include "TRVOptionDialog.h"

#include "DemoRecalcControl.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

// The button's label is not passed to tr() because it ends the operation key; a translated label
// would no longer match its policy.
TRVOptionDialog::TRVOptionDialog(QWidget *parent)
    : QDialog(parent)
    , m_imageButton(new QPushButton(QStringLiteral("Show image message")))
    , m_recalc(new DemoRecalcControl)
{
    setWindowFlags(Qt::Widget); // an inner form, not a window of its own
    auto *box = new QGroupBox(tr("Options (form TRVOptionDialog)"));
    auto *inner = new QVBoxLayout(box);
    auto *hint = new QLabel(tr("The button shows an image message (exact operation key). "
                               "The custom control shows a message at its third run (matchCount 2)."));
    hint->setWordWrap(true);
    inner->addWidget(hint);
    inner->addWidget(m_imageButton);
    inner->addWidget(m_recalc);
    // Nothing keeps or reads this box; the layout owns it.
    inner->addWidget(new QCheckBox(tr("Round totals to whole currency units")));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box);
}
