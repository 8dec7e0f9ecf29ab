#pragma once

#include "IMRVCustomControl.h"
#include "ITRVOperationMessageControl.h"
#include "ITRVOperationMessageControl2.h"
#include "ITRVOperationMessageService.h"
#include "ITRVUserActionCurWid.h"
#include "TRVHostEvents.h"
#include "TRVOperationMessageGlobal.h"
#include "TRVOperationMessageVersion.h"

/*!
 * \file TRVOperationMessage.h
 * The library's entry: include this one header to use the library.
 */

/*!
 * \brief Returns the one service of the process, creating it on the first call.
 *
 * Call it on the GUI thread after the QApplication exists (called before, it warns on the
 * logging category "trv.operationmessage.service": the configuration and the data folders
 * are then looked for in the wrong places). Every call returns the same pointer, so a host
 * may call it wherever it needs the service. The library owns the service and deletes it
 * when the process exits, or when the library is unloaded; a host never deletes it. The
 * first call also reads the configuration file "Config/OperationServerConfig.ini" beside
 * the host executable, opens the diagnostic log when LogEnable is set, and reports what it
 * found in one line on "trv.operationmessage.service".
 *
 * Unloading: once ITRVOperationMessageService::startTracking() has run or a precise-push
 * bubble has been shown, the application holds objects of the library (its event filter,
 * its popups, the bubble inside a host window), so from then on the library keeps itself
 * loaded until the process ends: QLibrary::unload() leaves it in memory and the service
 * keeps working. Before that, unloading deletes the service and really unloads.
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

/*!
 * \brief Returns the version of the library that is loaded, as "major.minor.patch".
 *
 * Compare it with TRVOPERATIONMESSAGE_VERSION_STRING, the version a host was compiled
 * against, to tell which library it loaded. Exported with C linkage under its plain name,
 * for QLibrary::resolve("trvOperationMessageVersion") and the type
 * TRVOperationMessageVersionFunction. May be called at any time, on any thread.
 *
 * \return a text of static storage; never null.
 */
extern "C" TRV_OPERATIONMESSAGE_EXPORT const char *trvOperationMessageVersion();

//! The version query's type, for hosts that resolve trvOperationMessageVersion() with QLibrary.
using TRVOperationMessageVersionFunction = const char *(*)();
