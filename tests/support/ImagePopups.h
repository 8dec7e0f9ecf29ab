#pragma once

#include "HttpPeer.h"
#include "TestEnvironment.h"
#include "TRVOperationGraphPopup.h"

#include <QtWidgets/QApplication>

// What tests of message files and image popups share: a server's answer that carries a picture
// (TrvTest::pngBytes), and the image popups on screen.
namespace TrvTest {

//! An answer of \a bytes as a PNG, after \a delayMs.
inline HttpPeer::Reply pictureReply(const QByteArray &bytes, int delayMs = 0)
{
    HttpPeer::Reply reply;
    reply.body = bytes;
    reply.contentType = "image/png";
    reply.delayMs = delayMs;
    return reply;
}

inline QList<TRVOperationGraphPopup *> visibleImagePopups()
{
    QList<TRVOperationGraphPopup *> result;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *popup = qobject_cast<TRVOperationGraphPopup *>(widget); popup && popup->isVisible())
            result.append(popup);
    }
    return result;
}

//! Deletes every image popup, shown or not, as a test's cleanup().
inline void deleteImagePopups()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<TRVOperationGraphPopup *>(widget))
            delete widget;
    }
}

} // namespace TrvTest
