/*
 * Shows a small non-modal dialog with the value a push delivered; one instance serves repeated
 * calls, each replacing the text and keeping the value.
 */
#include "DemoSolutionForm.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

DemoSolutionForm::DemoSolutionForm(QWidget *parent)
    : QDialog(parent)
    , m_text(new QLabel)
{
    setWindowTitle(tr("Price review (host form)"));
    m_text->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(buttons);
    resize(380, 140);
}

void DemoSolutionForm::showFor(const QString &value)
{
    m_value = value;
    // The label renders HTML, so the value is escaped; otherwise "<" or "&" in it would be read as
    // markup.
    m_text->setText(tr("The precise push asked the host to open the form <b>%1</b>.<br>"
                       "A real host would show its price review here.")
                            .arg(value.toHtmlEscaped()));
    show();
    raise();
}
