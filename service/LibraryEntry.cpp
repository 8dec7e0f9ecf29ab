// The library's one exported function and the lifetime of its one service.
#include "TRVOperationMessage.h"

#include "OperationServerConfig.h"
#include "TRVLogging.h"
#include "TRVOperationMessageService.h"
#include "TRVTranslations.h"

#include <QtCore/QCoreApplication>

#include <memory>

namespace {

// The configuration of the process, read once; the service gets its own copy.
std::unique_ptr<const OperationServerConfig> s_config;
TRVOperationMessageService *s_service = nullptr;
// Whether the catalogue of the library's texts was looked for: once, with an application.
bool s_catalogueChosen = false;

const OperationServerConfig &processConfig()
{
    // Read on first use rather than only at load time, so that a host that
    // links the library at build time (and so loads it before its
    // QApplication exists) still reads the file beside its executable.
    if (!s_config)
        s_config = std::make_unique<OperationServerConfig>(OperationServerConfig::defaultFilePath());
    return *s_config;
}

void deleteService()
{
    delete s_service;
    s_service = nullptr;
    // The catalogue's texts are in this library's resources: off the application before they go.
    TRVTranslations::remove();
    s_catalogueChosen = false;
}

struct LibraryLifetime
{
    LibraryLifetime()
    {
        // A host that loads the library at run time has its application
        // object already: read the configuration now, as the library loads.
        if (QCoreApplication::instance())
            processConfig();
    }
    ~LibraryLifetime()
    {
        // Unloaded while the application still runs: its destructor must not
        // call into code that is gone.
        if (s_service)
            qRemovePostRoutine(deleteService);
        deleteService();
    }
};

LibraryLifetime s_lifetime;

} // namespace

extern "C" TRV_OPERATIONMESSAGE_EXPORT ITRVOperationMessageService *getOperationMessageService()
{
    if (!s_service) {
        // Qt's own warning names none of what goes wrong: the configuration and the
        // folders are looked for elsewhere for the whole process.
        if (!QCoreApplication::instance())
            qCWarning(lcService).noquote()
                    << "getOperationMessageService() called before the QApplication exists: the configuration"
                       " file is not looked for beside the executable and the data folders may be wrong for the whole"
                       " process; create the QApplication first";
        s_service = new TRVOperationMessageService(processConfig());
        // The service goes while the application object still exists: its
        // network manager runs threads that must not outlive the application.
        qAddPostRoutine(deleteService);
    }
    // For the language the host runs in when it first asks with its application made (a host that
    // asked too early gets it on its next call).
    if (!s_catalogueChosen && QCoreApplication::instance()) {
        s_catalogueChosen = true;
        TRVTranslations::install();
    }
    return s_service;
}

extern "C" TRV_OPERATIONMESSAGE_EXPORT ITRVOperationMessageControl *getOperationMessageControl()
{
    getOperationMessageService();
    return s_service;
}

extern "C" TRV_OPERATIONMESSAGE_EXPORT const char *trvOperationMessageVersion()
{
    return TRVOPERATIONMESSAGE_VERSION_STRING;
}
