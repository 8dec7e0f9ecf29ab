#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>

class DemoServers;

/*!
 * Shows an author's policy in the library's real popup: the demo host starts
 * with an inbox that holds only a copy of the policy, made due now and bound to
 * the demo's image button, with the author's file already in the user folder.
 * The copy's addresses point at the demo's file host, so nothing is fetched
 * from elsewhere.
 */
class PreviewRunner
{
public:
    //! The copy of \a policy that the preview loads; empty when it cannot be shown.
    static QJsonObject previewCopy(const QJsonObject &policy, const DemoServers &servers, QString *why);

    /*!
     * Runs the preview host; with \a screenshot set, saves the popup there and
     * returns, else waits until the user closes the popup. Returns the exit code.
     */
    static int run(const QString &policyPath, const QString &file, const QString &screenshot, const QString &dataRoot,
                   const QString &libraryPath);
};
