#pragma once

#include <QtCore/QString>
#include <QtCore/QVariant>

class TRVFolders;
class TRVHeldStores;
class TRVHostControl;
class TRVMessageChooser;
class TRVMessageInbox;

/*!
 * The "why not shown" explanations of the control interface: what the library makes of each
 * policy of the inbox, and what an operation would do now. Read only, by the same rules the
 * intake, the choice and the host control apply.
 *
 * Given the inbox, the chooser, the host control, the folders and the held stores.
 */
class TRVExplanations
{
public:
    TRVExplanations(const TRVMessageInbox &inbox, const TRVMessageChooser &chooser, const TRVHostControl &control,
                    const TRVFolders &folders, const TRVHeldStores &stores);

    QVariantList explainInbox() const;
    QVariantMap explainOperation(const QString &operationKey) const;

private:
    const TRVMessageInbox &inbox;
    const TRVMessageChooser &chooser;
    const TRVHostControl &control;
    const TRVFolders &folders;
    const TRVHeldStores &stores;
};
