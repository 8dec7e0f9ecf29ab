#pragma once

#include <QtCore/qglobal.h>

/*!
 * \file TRVOperationMessageGlobal.h
 * The export macro of the library.
 */

#if defined(TRV_OPERATIONMESSAGE_BUILD)
#  define TRV_OPERATIONMESSAGE_EXPORT Q_DECL_EXPORT
#else
/*!
 * Marks what the library exports. The library's own build defines
 * TRV_OPERATIONMESSAGE_BUILD and exports; a host includes the headers without it and
 * imports.
 */
#  define TRV_OPERATIONMESSAGE_EXPORT Q_DECL_IMPORT
#endif
