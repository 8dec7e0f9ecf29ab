#pragma once

#include <QtCore/QString>
#include <QtCore/QVariantList>

class PolicyHost;
class QTextStream;

/*!
 * `trv-policy check`: the library's own verdict on a policy file, an inbox file or a user folder,
 * as text or as one JSON document.
 *
 * Exit codes: 0 every policy can show, 1 one cannot, 2 the input cannot be read.
 */
class PolicyCheck
{
public:
    PolicyCheck(PolicyHost &host, QTextStream &out);

    //! \a shared: the folder that holds the device's broadcast list; empty: the one holding the user folder.
    int run(const QString &input, const QString &shared, bool json);

    //! The verdicts with which a policy can show (now, later, or once nothing holds it back).
    static bool canShow(const QString &verdict);

private:
    //! Copies the inputs into the scratch location; returns the account, or empty after an error.
    QString copyInputs(const QString &input, const QString &shared, QString &kind);
    void printText(const QVariantList &entries);
    void printJson(const QString &input, const QString &kind, const QVariantList &entries);
    int fail(const QString &message);

    PolicyHost &m_host;
    QTextStream &m_out;
    bool m_json = false;
};
