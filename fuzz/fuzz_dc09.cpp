/*
 * Each input is spread by RepartaEntradaSIA, using a key and the account "1234", into frames
 * handed to Prueba. Prueba reads each frame as DC-09 and judges it both without and with the
 * window flag. It then checks the verdict's rules and that every answer is a well-framed SIA
 * frame.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "EntradaSIA.inc"
#include "sia/Dc09.h"
#include "sia/Sia.h"

namespace {

void Exige(bool condicion) {
    if (!condicion)
        abort();
}

const QByteArray kClave = QByteArray::fromHex("000102030405060708090A0B0C0D0E0F1011121314151617");
// The fixed time makes each verdict independent of the wall clock, so a crash input replays the
// same way.
const QDateTime kAhora(QDate(2026, 3, 9), QTime(14, 30, 0), Qt::UTC);

// An answer must be a frame whose CRC and length the peer can check.
void RevisaRespuesta(const QByteArray& r) {
    // A frame has 9 header bytes starting with '\n' and ends with '\r'. Framing the body again
    // must give back exactly the same bytes, which checks both the CRC and the length.
    Exige(r.size() >= 10 && r.front() == '\n' && r.back() == '\r');
    Exige(r == EnmarcaSIA(QByteArrayView(r).sliced(9, r.size() - 10)));
}

void Prueba(QByteArrayView trama) {
    TramaDC09 t;
    QByteArray clave;
    // The key lookup also stores the key in clave. clave therefore stays empty unless LeeTramaDC09
    // asked for a key, and the answer is built with only that key.
    const LecturaDC09 l = LeeTramaDC09(trama, [&](const QByteArray&) { return clave = kClave; }, t);
    for (bool ventana : {false, true}) {
        const VeredictoDC09 v = AnalizaDC09(l, t, ventana, kAhora);
        Exige((l == LecturaDC09::NoEsDC09) == (v.respuesta == RespuestaDC09::Ninguna));
        Exige(v.respuesta == RespuestaDC09::ACK || v.eventos.isEmpty());
        Exige(!v.pooll || v.eventos.isEmpty());
        Exige(v.UltimaMac.isEmpty() || v.UltimaMac.size() == 17);
        for (const CamposCID& e : v.eventos)
            Exige(e.Calificador.size() == 1 && e.CodEvento.size() == 3 && e.Particion.size() >= 2 &&
                  e.Zona.size() >= 3 && e.Zona.size() <= 4 && e.Particion.size() <= 4);
        if (v.respuesta == RespuestaDC09::Ninguna)
            continue;
        const QByteArray r = RespuestaDC09Bytes(v.respuesta, t, clave, kAhora);
        RevisaRespuesta(r);
        if (l == LecturaDC09::Valida) {
            (void)ResumenDC09(t, v.pooll);
            Exige(t.seq.size() == 4 && t.cuenta.size() >= 3 && t.cuenta.size() <= 16);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t tam) {
    RepartaEntradaSIA(datos, tam, kClave, "1234", Prueba);
    return 0;
}
