/*
 * Checks the frame cutter CortaTrama with the SIA and NTCOM recognizers. Every cut must keep the
 * rules Recibe enforces. The same stream fed whole and fed in chunks chosen by the fuzzer must
 * also end with the same cuts and the same leftover bytes. Each Conexion keeps its own pending
 * buffer and a list of what was cut off it.
 */
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QList>

#include "ntcom/CorteNTCOM.h"
#include "sia/CorteSIA.h"
#include "tramas/Cortador.h"

namespace {

const ReconoceTrama kProtocolos[] = {CortaSIA, CortaNTCOM};

struct Salida {
    TipoCorte tipo;
    qsizetype protocolo;
    QByteArray trama;
    bool operator==(const Salida&) const = default;
};

struct Conexion {
    QByteArray buffer;
    QList<Salida> salidas;
    bool fuera = false;

    // The rules for each cut are these. Esperar consumes nothing. Every other kind consumes
    // between 1 byte and the whole buffer. FueraDeProtocolo takes all of the buffer, returns it as
    // its frame with a reason, and stops that connection. Descartar drops exactly one byte. Any
    // other frame must be a prefix of the buffer. Only Trama carries a protocol index of 0 or
    // more.
    void Recibe(QByteArrayView datos) {
        buffer += datos;
        while (!buffer.isEmpty()) {
            const Corte c = CortaTrama(buffer, kProtocolos);
            if (c.tipo == TipoCorte::Esperar) {
                if (c.consumir != 0)
                    abort();
                return;
            }
            if (c.consumir <= 0 || c.consumir > buffer.size())
                abort();
            if (c.tipo == TipoCorte::FueraDeProtocolo) {
                if (c.consumir != buffer.size() || c.trama != buffer || c.motivo.isEmpty())
                    abort();
                fuera = true;
                buffer.clear();
                return;
            }
            if (c.tipo == TipoCorte::Descartar ? c.consumir != 1 : !buffer.startsWith(c.trama))
                abort();
            if ((c.tipo == TipoCorte::Trama) != (c.protocolo >= 0))
                abort();
            salidas.append({c.tipo, c.protocolo, c.trama});
            buffer.remove(0, c.consumir);
        }
    }
};

}

// Input: one byte n, then n chunk lengths (0 means one byte), then the stream,
// which is fed in chunks of those lengths taken in turn.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t largo) {
    if (largo == 0)
        return 0;
    // n runs from 1 to 16, and the input must be long enough to hold all n length bytes.
    const size_t n = datos[0] % 16 + 1;
    if (largo < 1 + n)
        return 0;
    const uint8_t* trozos = datos + 1;
    const QByteArrayView flujo(reinterpret_cast<const char*>(datos + 1 + n), qsizetype(largo - 1 - n));

    Conexion entera;
    entera.Recibe(flujo);

    Conexion partida;
    qsizetype pos = 0;
    // Chunk lengths are taken in turn, cycling through the n values; a length of 0 counts as 1,
    // and the last chunk is cut to what remains. For example, lengths 3,0 over 7 bytes give chunks
    // of 3, 1 and 3.
    for (size_t i = 0; pos < flujo.size(); i = (i + 1) % n) {
        const qsizetype trozo = qMin<qsizetype>(trozos[i] ? trozos[i] : 1, flujo.size() - pos);
        partida.Recibe(flujo.sliced(pos, trozo));
        pos += trozo;
    }

    // A FueraDeProtocolo cut takes whatever the buffer holds at that moment, and that depends on
    // the chunking, so the two runs are compared only when neither left the protocol.
    if (!entera.fuera && !partida.fuera && (entera.salidas != partida.salidas || entera.buffer != partida.buffer))
        abort();
    return 0;
}
