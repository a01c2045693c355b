/*
 * Cuts the next piece from a received byte buffer: wait for more bytes, discard one byte, a frame
 * recognized by one of the given protocol recognizers, or a text line up to CR. Each Corte says
 * how many bytes to consume and which recognizer produced it.
 */
#include "tramas/Cortador.h"

Corte CorteEspera() { return {TipoCorte::Esperar, 0, {}, {}}; }

Corte CorteFuera(QByteArrayView buffer, const QString& motivo) {
    return {TipoCorte::FueraDeProtocolo, buffer.size(), buffer.toByteArray(), motivo};
}

Corte CorteHastaCR(QByteArrayView buffer, TipoCorte tipo, qsizetype limite, const QString& motivo) {
    const qsizetype c = buffer.indexOf('\r');
    // With no CR, it waits until the buffer grows past limite, then hands out the whole buffer as
    // out of protocol.
    if (c < 0)
        return buffer.size() > limite ? CorteFuera(buffer, motivo) : CorteEspera();
    // The CR is consumed but not kept: "AB\r" consumes 3 bytes and gives "AB".
    return {tipo, c + 1, buffer.first(c).toByteArray(), {}};
}

Corte CortaTrama(QByteArrayView buffer, std::span<const ReconoceTrama> protocolos) {
    if (buffer.isEmpty())
        return CorteEspera();
    const char primero = buffer.front();
    // A stray NUL, CR or space is dropped one byte at a time.
    if (primero == '\0' || primero == '\r' || primero == ' ')
        return {TipoCorte::Descartar, 1, {}, {}};
    for (size_t i = 0; i < protocolos.size(); ++i)
        if (std::optional<Corte> c = protocolos[i](buffer)) {
            c->protocolo = c->tipo == TipoCorte::Trama ? qsizetype(i) : -1;
            return *c;
        }
    return CorteHastaCR(buffer, TipoCorte::Texto, MAX_TEXTO, QStringLiteral("datos no reconocidos"));
}
