#pragma once

#include "IMRVCustomControl.h"
#include "ITRVOperationMessageService.h"
#include "ITRVUserActionCurWid.h"
#include "TRVHostEvents.h"
#include "TRVOperationMessageGlobal.h"

/*!
 * Returns the one service of the process, creating it on the first call.
 * Call it on the GUI thread after the QApplication exists. The library owns
 * the service; it is deleted when the library is unloaded.
 */
extern "C" TRV_OPERATIONMESSAGE_EXPORT ITRVOperationMessageService *getOperationMessageService();

//! The entry's type, for hosts that resolve it with QLibrary.
using TRVGetOperationMessageServiceFunction = ITRVOperationMessageService *(*)();
