#pragma once

#include <QtCore/QByteArray>

/*!
 * The certificates of the tests' https peers (made by tls/make-certificates.sh): an authority
 * that only a test process trusts, and server certificates that do or do not verify against it.
 */
namespace TrvTest {

enum class TlsCertificate {
    Trusted,   //!< from the test authority, for 127.0.0.1
    OtherHost, //!< from the test authority, for another host name
    SelfSigned //!< for 127.0.0.1, from no authority
};

QByteArray authorityPem();
QByteArray certificatePem(TlsCertificate which);
QByteArray privateKeyPem(TlsCertificate which);

//! Whether the tests' peers can speak https here (cpp-httplib built with TLS).
bool peersSpeakTls();

/*!
 * Makes the test authority the only one this process trusts, through Qt's default TLS
 * configuration, which every request of the library starts from. Answers false when this
 * build of Qt has no TLS.
 */
bool trustOnlyTestAuthority();

} // namespace TrvTest
