#pragma once

#include <QtCore/qglobal.h>

#if defined(TRV_OPERATIONMESSAGE_BUILD)
#  define TRV_OPERATIONMESSAGE_EXPORT Q_DECL_EXPORT
#else
#  define TRV_OPERATIONMESSAGE_EXPORT Q_DECL_IMPORT
#endif
