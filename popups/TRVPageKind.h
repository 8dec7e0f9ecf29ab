#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

/*!
 * What kind of document a web message's page is, judged from its first bytes, never from
 * its name. Only an HTML page is shown: an SVG or XML document has no head for the page's
 * content policy and runs its scripts without it.
 */
class TRVPageKind
{
public:
    enum Kind { Html, Svg, Xml, Binary, NoMarkup };

    //! The bytes read from the start of a page to judge it.
    static constexpr int sniffBytes = 4096;

    //! The kind of the document that starts with \a head (at most sniffBytes are looked at).
    static Kind classify(const QByteArray &head);
    static QString describe(Kind kind);
    //! Whether the file at \a path is an HTML page; \a why receives the reason when not.
    static bool canShow(const QString &path, QString *why = nullptr);
};
