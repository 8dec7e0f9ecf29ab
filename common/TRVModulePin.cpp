#include "TRVModulePin.h"

#include "TRVLogging.h"

#include <QtCore/qglobal.h>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

bool s_tried = false;
bool s_pinned = false;
// Any address inside the module names it.
const char s_moduleAddress = 0;

} // namespace

void TRVModulePin::pin()
{
    if (s_tried)
        return;
    s_tried = true;
#if defined(Q_OS_WIN)
    HMODULE module = nullptr;
    s_pinned = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                  reinterpret_cast<LPCWSTR>(&s_moduleAddress), &module)
            != 0;
#elif defined(RTLD_NODELETE)
    // A reference the loader never drops: dlclose() of the host's own reference leaves the module mapped.
    Dl_info info{};
    if (dladdr(&s_moduleAddress, &info) && info.dli_fname && info.dli_fname[0])
        s_pinned = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
#endif
    qCDebug(lcService) << "library kept loaded until the process ends:" << s_pinned;
}

bool TRVModulePin::isPinned()
{
    return s_pinned;
}
