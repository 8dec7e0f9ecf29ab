#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

/*!
 * What the web module gives the library: web-content popups. The module is a
 * plugin apart from the library, so that only a process that shows a web
 * message maps QtWebEngine; TRVWebPopupModule loads it.
 */
class ITRVWebPopupFactory
{
public:
    virtual ~ITRVWebPopupFactory() = default;

    //! The version of the library the module was built with.
    virtual QString moduleVersion() const = 0;

    /*!
     * A web-content popup for \a contentFile, not shown yet: a top-level widget that
     * emits handlePopup(QString, QString) with \a id and "click" or "close", then
     * deletes itself and the file. \a pageOrigin is the address the page was downloaded
     * from: only a page from a private address may reach private addresses.
     */
    virtual QWidget *createPopup(const QString &id, const QString &title, const QString &target,
                                 const QString &contentFile, const QUrl &pageOrigin) = 0;
};

#define ITRVWebPopupFactory_iid "trv.operationmessage.ITRVWebPopupFactory/1"
Q_DECLARE_INTERFACE(ITRVWebPopupFactory, ITRVWebPopupFactory_iid)
