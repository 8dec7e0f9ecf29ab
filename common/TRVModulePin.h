#pragma once

/*!
 * Keeps the library's own module loaded until the process ends.
 *
 * Once tracking has started or a bubble has been shown, the application holds
 * objects of this library: the tracker's application-wide event filter and its
 * connections to the host's widgets, popups, a bubble inside a host window, and,
 * after a web popup, QtWebEngine, which cannot be unloaded at all. A
 * QLibrary::unload() after that would leave the application calling code that is
 * gone. An unload clean-up that took those objects off the application would
 * have to find every one of them, and QtWebEngine would still go with the
 * library; pinning covers them all. Before anything of the library is left
 * behind, unloading still unloads (and deletes the service).
 */
class TRVModulePin
{
public:
    //! Pins the module that holds this code for the rest of the process; later calls do nothing.
    static void pin();
    //! Whether pin() succeeded (false also where this code is linked into the executable itself).
    static bool isPinned();
};
