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

bool EsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// How long an SIA frame may grow while its CR has not come: the length its header declares,
// never less than MAX_TRAMA, so a long frame waits for its rest however the stream is split.
qsizetype LimiteSIA(QByteArrayView buffer) {
    if (buffer.size() < 9 || buffer[5] != '0' || !EsHex(buffer[6]) || !EsHex(buffer[7]) || !EsHex(buffer[8]))
        return MAX_TRAMA;
    const qsizetype largo = buffer.sliced(6, 3).toByteArray().toInt(nullptr, 16);
    return qMax<qsizetype>(MAX_TRAMA, 9 + largo);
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
        return HastaCR(buffer, TipoCorte::SIA, LimiteSIA(buffer), "trama SIA sin <CR>");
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
