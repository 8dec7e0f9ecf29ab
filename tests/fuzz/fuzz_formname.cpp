// formName over arbitrary class-name paths, checked against the rule written
// out here a second time: the class below the innermost custom title frame or
// dialog, else the first of the host forms that occurs inside the path, else nothing.
// The list of forms is the library's own; tst_tracking pins its entries.
#include "FuzzSupport.h"

#include "TRVControlManger.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <cstdlib>

namespace {

TRVControlManger *s_manager = nullptr;

// False when the rule leaves the answer open (the title frame is the object itself).
bool expectedFormName(const QString &path, QString &expected)
{
    const QString frame = QStringLiteral("TRVCustomTitleFrame");
    const QString dialog = QStringLiteral("TRVCustomTitleDialog");
    if (path.contains(frame + QLatin1Char('|')) || path.contains(dialog + QLatin1Char('|'))) {
        const QStringList parts = path.split(QLatin1Char('|'));
        const int below = std::max(parts.lastIndexOf(frame), parts.lastIndexOf(dialog)) + 1;
        if (below >= parts.size())
            return false;
        expected = parts.at(below);
        return true;
    }
    for (const QString &name : TRVControlManger::hostForms()) {
        if (path.contains(QLatin1Char('|') + name + QLatin1Char('|'))) {
            expected = name;
            return true;
        }
    }
    expected.clear();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    TrvFuzz::init("fuzz_formname");
    s_manager = new TRVControlManger;
    s_manager->init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const QString got = s_manager->formName(path);
    QString expected;
    if (expectedFormName(path, expected) && got != expected)
        std::abort();
    return 0;
}
