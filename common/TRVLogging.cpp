/*
 * Defines the logging categories, each with QtInfoMsg as its lowest enabled level, so debug
 * messages stay silent until a logging rule enables them.
 */
#include "TRVLogging.h"

Q_LOGGING_CATEGORY(lcService, "trv.operationmessage.service", QtInfoMsg)
Q_LOGGING_CATEGORY(lcIntake, "trv.operationmessage.intake", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDisplay, "trv.operationmessage.display", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPush, "trv.operationmessage.push", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTracking, "trv.operationmessage.tracking", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPopups, "trv.operationmessage.popups", QtInfoMsg)
