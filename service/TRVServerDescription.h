#pragma once

#include <QtCore/QString>

/*!
 * How the start-up summary names one configured server. Never user information, a query
 * or a fragment, which may carry credentials; a remark when the address cannot work: not
 * http or https, or https in a build that has no TLS.
 */
namespace TRVServerDescription {

//! \a name and \a address as the summary shows them; \a tlsAvailable: this build can speak https.
QString describe(const char *name, const QString &address, bool tlsAvailable);

//! Whether \a address is an https address (any letter case).
bool isHttps(const QString &address);

//! Whether this process can make TLS connections: Qt built with TLS and its library loadable.
bool tlsAvailable();

} // namespace TRVServerDescription
