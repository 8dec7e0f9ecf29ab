#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

/*!
 * Opens addresses that come from message content in the system's browser.
 * Only http and https addresses are handed on: the desktop would run file:,
 * custom-scheme and program addresses through its shell.
 */
class TRVLinkOpener
{
public:
    //! True for a valid http or https address with a host.
    static bool isWebLink(const QUrl &url);
    //! Opens \a url when it is a web link; answers whether it was handed to the desktop.
    static bool openWebLink(const QUrl &url);
    //! Parses \a text in tolerant mode and opens it when it is a web link.
    static bool openWebLink(const QString &text);
};
