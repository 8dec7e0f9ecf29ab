// The page-kind check over arbitrary bytes. Its verdict depends on the first bytes only,
// has a description, and is not changed by a byte-order mark or by leading white space,
// nor by a comment before the markup; what it calls HTML starts with markup.
#include "FuzzSupport.h"

#include "TRVPageKind.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    TrvFuzz::init("fuzz_pagekind");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const TRVPageKind::Kind kind = TRVPageKind::classify(bytes);
    if (TRVPageKind::describe(kind).isEmpty())
        std::abort();
    // Nothing beyond the first bytes counts.
    if (bytes.size() >= TRVPageKind::sniffBytes
        && TRVPageKind::classify(bytes.left(TRVPageKind::sniffBytes) + "<svg>") != kind)
        std::abort();
    const QByteArray head = bytes.left(TRVPageKind::sniffBytes - 64);
    const bool marked = head.startsWith("\xEF\xBB\xBF") || head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF");
    if (!marked) {
        const TRVPageKind::Kind plain = TRVPageKind::classify(head);
        if (TRVPageKind::classify("\xEF\xBB\xBF" + head) != plain || TRVPageKind::classify(" \n\t" + head) != plain
            || TRVPageKind::classify("<!-- x -->" + head) != plain)
            std::abort();
    }
    if (kind == TRVPageKind::Html && !bytes.contains('<'))
        std::abort();
    return 0;
}
