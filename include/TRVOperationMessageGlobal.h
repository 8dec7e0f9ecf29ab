#pragma once

#include <QtCore/qglobal.h>

/*!
 * \file TRVOperationMessageGlobal.h
 * The export macro of the library.
 */

#if defined(TRV_OPERATIONMESSAGE_BUILD)
#define TRV_OPERATIONMESSAGE_EXPORT Q_DECL_EXPORT
#else
/*!
 * Marks what the library exports. The library's own build defines
 * TRV_OPERATIONMESSAGE_BUILD and exports; a host includes the headers without it and
 * imports.
 */
#define TRV_OPERATIONMESSAGE_EXPORT Q_DECL_IMPORT
#endif

/*!
 * The library's base file name, for QLibrary: the build for the Qt major the host compiles
 * against, "TRVOperationMessage" for Qt 5 and "TRVOperationMessage-qt6" for Qt 6. Both
 * builds can be installed on one machine; a host loads the one of its own Qt (since 1.2).
 */
#if QT_VERSION_MAJOR >= 6
#define TRV_OPERATIONMESSAGE_LIBRARY_NAME "TRVOperationMessage-qt6"
#else
#define TRV_OPERATIONMESSAGE_LIBRARY_NAME "TRVOperationMessage"
#endif
