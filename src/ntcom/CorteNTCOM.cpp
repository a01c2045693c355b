/*
 * Cuts one NTCOM frame off the front of a receive buffer, from "ide=" to four bytes past the first
 * "|!". It waits while the frame is incomplete, unless the buffer has grown past MAX_TRAMA.
 */
#include "ntcom/CorteNTCOM.h"

std::optional<Corte> CortaNTCOM(QByteArrayView buffer) {
    static constexpr QByteArrayView prefijo("ide=");
    // Too short to tell a frame from a text line yet.
    if (buffer.size() < prefijo.size())
        return prefijo.startsWith(buffer) ? std::optional(CorteEspera()) : std::nullopt;
    if (!buffer.startsWith(prefijo))
        return std::nullopt;
    const qsizetype p = buffer.indexOf(QByteArrayView("|!"));
    // Two bytes for "|!" and four checksum bytes: "|!" at offset 20 gives a 26-byte frame.
    const qsizetype largo = p + 6;
    if (p < 0 || buffer.size() < largo)
        return buffer.size() > MAX_TRAMA ? CorteFuera(buffer, QStringLiteral("trama NTCOM sin |!CRC")) : CorteEspera();
    return Corte{TipoCorte::Trama, largo, buffer.first(largo).toByteArray(), {}};
}
