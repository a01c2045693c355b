#include "sia/CorteSIA.h"

namespace {

bool EsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// How long a frame may grow while its CR has not come: the length its header declares, never
// less than MAX_TRAMA, so a long frame waits for its rest however the stream is split.
qsizetype LimiteSIA(QByteArrayView buffer) {
    if (buffer.size() < 9 || buffer[5] != '0' || !EsHex(buffer[6]) || !EsHex(buffer[7]) || !EsHex(buffer[8]))
        return MAX_TRAMA;
    const qsizetype largo = buffer.sliced(6, 3).toByteArray().toInt(nullptr, 16);
    return qMax<qsizetype>(MAX_TRAMA, 9 + largo);
}

}

std::optional<Corte> CortaSIA(QByteArrayView buffer) {
    if (buffer.isEmpty() || buffer.front() != '\n')
        return std::nullopt;
    // Stray line ends before a frame: drop the LF alone, the next pass skips what follows.
    if (buffer.size() >= 2 && (buffer[1] == '\n' || buffer[1] == '\r'))
        return Corte{TipoCorte::Descartar, 1, {}, {}};
    return CorteHastaCR(buffer, TipoCorte::Trama, LimiteSIA(buffer), QStringLiteral("trama SIA sin <CR>"));
}
