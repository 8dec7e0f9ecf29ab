#pragma once

#include <QtCore/QLoggingCategory>

// One category per subsystem. "display" and "push" explain why a message or
// a push did not show; they are off unless QT_LOGGING_RULES switches them on.
Q_DECLARE_LOGGING_CATEGORY(lcService)
Q_DECLARE_LOGGING_CATEGORY(lcIntake)
Q_DECLARE_LOGGING_CATEGORY(lcDisplay)
Q_DECLARE_LOGGING_CATEGORY(lcPush)
Q_DECLARE_LOGGING_CATEGORY(lcTracking)
Q_DECLARE_LOGGING_CATEGORY(lcPopups)
