#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>

class TRVOperationMessageService;

/*!
 * What every fuzz target shares: one application object on the offscreen
 * platform, a temporary data location, a configuration beside the executable
 * written before anything reads it, and one service.
 */
namespace TrvFuzz {

//! Sets up the process once; \a config becomes Config/OperationServerConfig.ini.
void init(const char *name, const QMap<QString, QString> &config = {});

//! The temporary folder of this process (removed at exit).
QString scratch();

//! A service whose user folder lies in the temporary data location.
TRVOperationMessageService *service();

//! The input split into at most \a parts pieces at 0x1F bytes (the last piece keeps the rest).
QList<QByteArray> split(const uint8_t *data, size_t size, int parts);

/*!
 * The input as a server answer that arrives in pieces through the bounded answer reader:
 * the first byte sets the bound (16 bytes a step), the rest is cut into pieces at 0x1F bytes.
 * Aborts when the reader keeps more than its bound, or keeps anything but the whole answer
 * while within it. Returns the answer, with \a complete false when it was beyond the bound.
 */
QByteArray readAnswerInPieces(const uint8_t *data, size_t size, bool *complete);

} // namespace TrvFuzz

// libFuzzer's entry points, also called by the replay program.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
