// The library's one exported function and the lifetime of its one service.
#include "TRVOperationMessage.h"

#include "OperationServerConfig.h"
#include "TRVOperationMessageService.h"

#include <QtCore/QCoreApplication>

namespace {

TRVOperationMessageService *s_service = nullptr;

struct LibraryLifetime
{
    LibraryLifetime()
    {
        // A host that loads the library at run time has its application
        // object already: read the configuration now, as the library loads.
        if (QCoreApplication::instance())
            OperationServerConfig::instance();
    }
    ~LibraryLifetime()
    {
        delete s_service;
        s_service = nullptr;
    }
};

LibraryLifetime s_lifetime;

} // namespace

extern "C" TRV_OPERATIONMESSAGE_EXPORT ITRVOperationMessageService *getOperationMessageService()
{
    if (!s_service)
        s_service = new TRVOperationMessageService;
    return s_service;
}
