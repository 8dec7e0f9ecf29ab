#pragma once

#include "IMRVCustomControl.h"
#include "ITRVOperationMessageControl.h"
#include "ITRVOperationMessageService.h"
#include "ITRVUserActionCurWid.h"
#include "TRVHostEvents.h"
#include "TRVOperationMessageGlobal.h"

/*!
 * \file TRVOperationMessage.h
 * The library's entry: include this one header to use the library.
 */

/*!
 * \brief Returns the one service of the process, creating it on the first call.
 *
 * Call it on the GUI thread after the QApplication exists; every call returns the same
 * pointer, so a host may call it wherever it needs the service. The library owns the
 * service and deletes it when the library is unloaded or the process exits; a host never
 * deletes it. The first call also reads the configuration file
 * "Config/OperationServerConfig.ini" beside the host executable and opens the diagnostic
 * log.
 *
 * Exported with C linkage under its plain name, so a host can also resolve it at run time
 * with QLibrary::resolve("getOperationMessageService") and the type
 * TRVGetOperationMessageServiceFunction.
 *
 * \return the service; never null.
 */
extern "C" TRV_OPERATIONMESSAGE_EXPORT ITRVOperationMessageService *getOperationMessageService();

//! The entry's type, for hosts that resolve getOperationMessageService() with QLibrary.
using TRVGetOperationMessageServiceFunction = ITRVOperationMessageService *(*)();

/*!
 * \brief Returns the host-control interface of the one service, creating the service on the first call.
 *
 * The same object as getOperationMessageService() returns, seen through
 * ITRVOperationMessageControl: quiet time, host events and the notifier of what was shown.
 * Call it on the GUI thread after the QApplication exists. Exported with C linkage under its
 * plain name, for QLibrary::resolve("getOperationMessageControl") and the type
 * TRVGetOperationMessageControlFunction. New in 1.1.
 *
 * \return the control interface; never null.
 */
extern "C" TRV_OPERATIONMESSAGE_EXPORT ITRVOperationMessageControl *getOperationMessageControl();

//! The entry's type, for hosts that resolve getOperationMessageControl() with QLibrary.
using TRVGetOperationMessageControlFunction = ITRVOperationMessageControl *(*)();
