#pragma once

#include <QtCore/QLocale>
#include <QtCore/QString>

class QTranslator;

/*!
 * The catalogue of the library's own user-visible texts (the bubble's message box, the
 * popups' accessible names and descriptions, the close buttons' tooltips), for the
 * host's language.
 *
 * The texts in the code are the library's source language, Chinese; the catalogues
 * compiled into the library (translations/) give them in other languages. Texts that
 * come from servers and policies, and log lines, are never translated.
 */
class TRVTranslations
{
public:
    //! Where the compiled-in catalogues lie: trvoperationmessage_<language>.qm.
    static QString folder();

    /*!
     * Installs on the application the catalogue for \a locale's UI languages (by default
     * QLocale(), which follows the system's unless the host set another), once: later calls
     * do nothing until remove(). The languages are tried in their order, and the first
     * Chinese one ends the search. Without an application, or without a catalogue before
     * that, nothing is installed and the source texts show. The host's own translators stay
     * as they are; since the library's contexts are its class names, the two do not meet.
     */
    static void install(const QLocale &locale = QLocale());

    //! Takes the catalogue off the application and frees it; nothing when none is installed.
    static void remove();

    //! The catalogue now installed, or null.
    static const QTranslator *installed();
};
