#pragma once

#include <QtCore/QString>

class PolicyHost;
class QTextStream;

/*!
 * `trv-policy show`: the policy's real popup, shown by the library on the author's own picture,
 * GIF or page, and saved as PNG on request.
 *
 * Exit codes: 0 shown, 1 the library showed nothing, 2 the input cannot be read.
 */
class PolicyShow
{
public:
    PolicyShow(PolicyHost &host, QTextStream &out);

    int run(const QString &policyPath, const QString &file, const QString &screenshot);

private:
    PolicyHost &m_host;
    QTextStream &m_out;
};
