/*
 * Decides from the leading bytes of a file whether it can be shown as an HTML page. The file check
 * reads one block and hands it to the classifier, which first reduces it to single-byte text. It
 * then steps over whitespace, comments and processing instructions until a doctype or first
 * element settles the kind. No state is kept between calls.
 */
#include "TRVPageKind.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':'
            || c == '_' || c == '.';
}

// Only the text is lowered, so the prefix must be given in lower case. Near the end of the text
// mid() returns fewer bytes and the comparison simply fails.
bool startsWithAt(const QByteArray &text, int at, const char *prefix)
{
    const QByteArray p(prefix);
    return text.mid(at, p.size()).toLower() == p;
}

// The name that starts at \a at, lowered.
QByteArray nameAt(const QByteArray &text, int at)
{
    // Stays at the start when no name character is there, as at the slash of "</p>"; the empty
    // result makes classify() answer NoMarkup.
    int end = at;
    while (end < text.size() && isNameChar(text.at(end)))
        ++end;
    return text.mid(at, end - at).toLower();
}

// Elements a page's markup starts with; anything else as the first element is no HTML page.
bool isHtmlElement(const QByteArray &name)
{
    static const char *const names[] = {
            "html",    "head",    "body",   "meta",   "title",    "link",  "style", "script", "base",      "noscript",
            "div",     "p",       "span",   "a",      "img",      "table", "h1",    "h2",     "h3",        "h4",
            "h5",      "h6",      "br",     "center", "font",     "b",     "i",     "u",      "strong",    "em",
            "section", "article", "header", "footer", "nav",      "main",  "ul",    "ol",     "form",      "iframe",
            "picture", "video",   "figure", "canvas", "template", "pre",   "hr",    "button", "blockquote"};
    for (const char *html : names) {
        if (name == html)
            return true;
    }
    return false;
}

// UTF-16 with a byte-order mark, read as its low bytes: enough to see the markup's start.
QByteArray narrowed(const QByteArray &head)
{
    if (head.size() >= 2
        && ((uchar(head.at(0)) == 0xFF && uchar(head.at(1)) == 0xFE)
            || (uchar(head.at(0)) == 0xFE && uchar(head.at(1)) == 0xFF))) {
        const bool little = uchar(head.at(0)) == 0xFF;
        QByteArray text;
        // A trailing odd byte is dropped. For FF FE 3C 00 the pair 3C 00 gives "<"; a unit with a
        // nonzero high byte becomes "?".
        for (int i = 2; i + 1 < head.size(); i += 2) {
            const char low = little ? head.at(i) : head.at(i + 1);
            const char high = little ? head.at(i + 1) : head.at(i);
            text.append(high == 0 ? low : '?');
        }
        return text;
    }
    // Left in place, the UTF-8 mark would be neither space nor "<", and classify() would stop at
    // it with NoMarkup.
    if (head.startsWith("\xEF\xBB\xBF"))
        return head.mid(3);
    return head;
}

} // namespace

TRVPageKind::Kind TRVPageKind::classify(const QByteArray &head)
{
    const QByteArray text = narrowed(head.left(sniffBytes));
    // Tested after narrowing, because UTF-16 markup is full of zero bytes; without a byte-order
    // mark such text ends here as Binary.
    if (text.contains('\0'))
        return Binary;
    bool xmlProlog = false;
    int i = 0;
    while (i < text.size()) {
        if (isSpace(text.at(i))) {
            ++i;
            continue;
        }
        if (text.at(i) != '<')
            return NoMarkup;
        if (startsWithAt(text, i, "<!--")) {
            // An unclosed comment, or one that ends beyond the sniffed bytes, leaves no element to
            // judge by.
            const int end = text.indexOf("-->", i + 4);
            if (end < 0)
                return NoMarkup;
            i = end + 3;
            continue;
        }
        if (startsWithAt(text, i, "<?")) {
            // The XML declaration or another processing instruction: what follows is XML's.
            xmlProlog = true;
            const int end = text.indexOf("?>", i + 2);
            if (end < 0)
                return Xml;
            i = end + 2;
            continue;
        }
        // The doctype's root name decides alone, whatever element follows: "<!DOCTYPE html>" skips
        // nine characters and the space, then reads "html".
        if (startsWithAt(text, i, "<!doctype")) {
            int at = i + 9;
            while (at < text.size() && isSpace(text.at(at)))
                ++at;
            const QByteArray root = nameAt(text, at);
            if (root == "html")
                return Html;
            return root == "svg" || root.endsWith(":svg") ? Svg : Xml;
        }
        const QByteArray root = nameAt(text, i + 1);
        if (root.isEmpty())
            return NoMarkup;
        if (root == "svg" || root.endsWith(":svg"))
            return Svg;
        // XHTML with its prolog is still a page; an XML document of another root is not.
        if (root == "html" || (!xmlProlog && isHtmlElement(root)))
            return Html;
        // Reached by unlisted roots such as "<rss>", and by listed ones other than html, such as
        // "<div>", after a prolog.
        return Xml;
    }
    return NoMarkup;
}

QString TRVPageKind::describe(Kind kind)
{
    switch (kind) {
    case Html:
        return QStringLiteral("an HTML page");
    case Svg:
        return QStringLiteral("an SVG document, not an HTML page");
    case Xml:
        return QStringLiteral("an XML document, not an HTML page");
    case Binary:
        return QStringLiteral("binary data, not an HTML page");
    case NoMarkup:
        break;
    }
    return QStringLiteral("no HTML markup at its start");
}

bool TRVPageKind::canShow(const QString &path, QString *why)
{
    // A file only: a pipe in its place would hold the open.
    QFile file(path);
    // The order matters: isFile() is tested before open() is tried. A failure of either counts as
    // NoMarkup.
    const Kind kind =
            QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly) ? classify(file.read(sniffBytes)) : NoMarkup;
    if (kind == Html)
        return true;
    // NoMarkup can also mean that nothing was read, so the open state picks the reason.
    if (why)
        *why = file.isOpen() ? describe(kind) : QStringLiteral("cannot be read");
    return false;
}
