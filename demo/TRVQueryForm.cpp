/*
 * Lays out a form whose buttons, combo box and tabs each trigger a message of the sample inbox.
 * The constructor does all the work; the controls are then reached through accessors.
 */
#include "TRVQueryForm.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

// Button labels, period names and tab names stay out of tr(), unlike the hints, because they end
// the operation keys that the policies listen for.
TRVQueryForm::TRVQueryForm(QWidget *parent)
    : QWidget(parent)
    , m_gifButton(new QPushButton(QStringLiteral("Show GIF message")))
    , m_chineseButton(new QPushButton(QStringLiteral("查看定额更新")))
    , m_period(new QComboBox)
    , m_tabs(new QTabWidget)
{
    // Filling an empty combo box selects "Monthly", so choosing "Quarterly" or "Yearly" is a real
    // change.
    m_period->addItems({QStringLiteral("Monthly"), QStringLiteral("Quarterly"), QStringLiteral("Yearly")});
    // "Details" comes first and is the open tab at the start, so the user has to switch to reach
    // "Summary".
    for (const QString &name : {QStringLiteral("Details"), QStringLiteral("Summary"), QStringLiteral("History")}) {
        auto *page = new QLabel(
                tr("%1 of the query (the \"Summary\" tab shows a broadcast message once per device)").arg(name));
        page->setWordWrap(true);
        page->setMargin(8);
        m_tabs->addTab(page, name);
    }
    m_tabs->setMinimumHeight(90);

    auto *box = new QGroupBox(tr("Query (form TRVQueryForm)"));
    auto *inner = new QVBoxLayout(box);
    auto *hint = new QLabel(tr("The button shows a GIF message through a wildcard describe (\"%-...\"). "
                               "\"Quarterly\" is matched but its policy has no window; \"Yearly\" has fncode 1001."));
    hint->setWordWrap(true);
    inner->addWidget(hint);
    inner->addWidget(m_gifButton);
    // "View the quota update": a control and a message in Chinese, as the library's users see them.
    inner->addWidget(m_chineseButton);
    auto *form = new QFormLayout;
    form->addRow(tr("Period:"), m_period);
    inner->addLayout(form);
    inner->addWidget(m_tabs);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box);
}
