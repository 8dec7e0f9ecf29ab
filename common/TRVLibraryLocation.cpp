#include "TRVLibraryLocation.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#if defined(Q_OS_WIN)
#include <qt_windows.h>

#include <vector>
#elif defined(Q_OS_UNIX)
#include <dlfcn.h>
#if defined(Q_OS_LINUX)
#include <link.h>

#include <cstdint>
#endif
#endif

namespace {

// Its address lies inside the binary that holds the library's code.
void anchor()
{
}

#if defined(Q_OS_LINUX)
// Whether \a address lies in a loaded segment of the program itself, the first object
// the dynamic loader lists.
bool inProgram(std::uintptr_t address)
{
    struct Search
    {
        std::uintptr_t address;
        bool found;
    } search{address, false};
    dl_iterate_phdr(
            [](dl_phdr_info *info, size_t, void *data) {
                auto *s = static_cast<Search *>(data);
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    const ElfW(Phdr) &header = info->dlpi_phdr[i];
                    const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
                    if (header.p_type == PT_LOAD && s->address >= start && s->address < start + header.p_memsz)
                        s->found = true;
                }
                return 1; // the program is the first object: stop there
            },
            &search);
    return search.found;
}
#endif

} // namespace

QString TRVLibraryLocation::binaryPath()
{
#if defined(Q_OS_WIN)
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&anchor), &module))
        return QString();
    // Long paths do not fit MAX_PATH: grow the buffer until the name is not cut.
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, name.data(), DWORD(name.size()));
        if (length == 0)
            return QString();
        if (length < name.size())
            return QDir::fromNativeSeparators(QString::fromWCharArray(name.data(), int(length)));
        if (name.size() >= 32768)
            return QString();
        name.resize(name.size() * 2);
    }
#elif defined(Q_OS_UNIX)
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&anchor), &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return QString();
    const QFileInfo file(QFile::decodeName(info.dli_fname));
    if (file.isAbsolute())
        return file.filePath();
        // A relative name is either the program itself, named as it was started (Qt knows its
        // full path), or a library loaded by a relative path, which would depend on the working
        // directory: that one is not trusted.
#if defined(Q_OS_LINUX)
    if (!inProgram(reinterpret_cast<std::uintptr_t>(&anchor)))
        return QString();
#endif
    return QCoreApplication::applicationFilePath();
#else
    return QString();
#endif
}

QString TRVLibraryLocation::folder()
{
    const QString path = binaryPath();
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}
