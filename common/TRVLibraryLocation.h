#pragma once

#include <QtCore/QString>

/*!
 * Where the library's own code lies: the binary that holds it (the shared
 * library, or a program its objects are linked into). The system tells it from
 * an address inside that binary, so neither the working directory nor a search
 * path has a say.
 */
class TRVLibraryLocation
{
public:
    //! The binary's full path, or empty when the system cannot tell.
    static QString binaryPath();
    //! The folder of binaryPath(), or empty.
    static QString folder();
};
