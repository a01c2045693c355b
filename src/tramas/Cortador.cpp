#include "tramas/Cortador.h"

namespace {

constexpr char LF = '\n';
constexpr char CR = '\r';

Corte Espera() { return {TipoCorte::Esperar, 0, {}, {}}; }

Corte Fuera(QByteArrayView buffer, const char* motivo) {
    return {TipoCorte::FueraDeProtocolo, buffer.size(), buffer.toByteArray(), QString::fromUtf8(motivo)};
}

// A frame or line that ends at the first CR; the CR is consumed but not handed on.
Corte HastaCR(QByteArrayView buffer, TipoCorte tipo, qsizetype limite, const char* motivo) {
    const qsizetype c = buffer.indexOf(CR);
    if (c < 0)
        return buffer.size() > limite ? Fuera(buffer, motivo) : Espera();
    return {tipo, c + 1, buffer.first(c).toByteArray(), {}};
}

}

Corte CortaTrama(QByteArrayView buffer) {
    static constexpr QByteArrayView prefijoNtcom("ide=");
    const qsizetype n = buffer.size();
    if (n == 0)
        return Espera();

    const char primero = buffer.front();
    if (primero == '\0' || primero == CR || primero == ' ')
        return {TipoCorte::Descartar, 1, {}, {}};

    if (primero == LF) {
        // Stray line ends before a frame: drop the LF alone, the next pass skips what follows.
        if (n >= 2 && (buffer[1] == LF || buffer[1] == CR))
            return {TipoCorte::Descartar, 1, {}, {}};
        return HastaCR(buffer, TipoCorte::SIA, MAX_TRAMA, "trama SIA sin <CR>");
    }

    // Too short to tell an NTCOM frame from a text line yet.
    if (n < prefijoNtcom.size() && prefijoNtcom.startsWith(buffer))
        return Espera();

    if (!buffer.startsWith(prefijoNtcom))
        return HastaCR(buffer, TipoCorte::Texto, MAX_TEXTO, "datos no reconocidos");

    const qsizetype p = buffer.indexOf(QByteArrayView("|!"));
    // The frame ends with the four checksum characters after "|!".
    const qsizetype largo = p + 6;
    if (p < 0 || n < largo)
        return n > MAX_TRAMA ? Fuera(buffer, "trama NTCOM sin |!CRC") : Espera();
    return {TipoCorte::NTCOM, largo, buffer.first(largo).toByteArray(), {}};
}
