#include <cstddef>
#include <cstdint>

#include "Veredicto.inc"
#include "EntradaSIA.inc"
#include "sia/Dc09.h"
#include "sia/Sia.h"
#include "sia/VeredictoSIA.h"

namespace {

const QByteArray kClave = QByteArray::fromHex("000102030405060708090A0B0C0D0E0F1011121314151617");
const QDateTime kAhora(QDate(2026, 3, 9), QTime(14, 30, 0), Qt::UTC);

// Accounts ending in 1 have a key; the rest are plain.
QByteArray Clave(const QByteArray& cuenta) {
    return cuenta.endsWith('1') ? kClave : QByteArray();
}

bool ConClave(const QString& cuenta) {
    return !Clave(cuenta.toLatin1()).isEmpty();
}

void Prueba(QByteArrayView trama) {
    for (int caso = 0; caso < 4; ++caso) {
        ContextoTrama c;
        c.numero = 7;
        c.ahora = kAhora;
        c.ip = QStringLiteral("127.0.0.1");
        c.ventanaSIA = caso & 1;
        c.soloCifrado = caso & 2;
        c.muestraPools = true;
        c.clave = Clave;
        const Veredicto v = VeredictoSIA(trama, c);
        RevisaVeredicto(v);
        // A key means encryption: a plain frame never gets in under a keyed account, nor at all
        // when every account must encrypt; an encrypted one files only under keyed accounts.
        if (v.Aceptada()) {
            const bool cifrada = v.bytes.mid(9).startsWith("\"*");
            Exige(cifrada || !c.soloCifrado);
            Exige(cifrada == ConClave(v.identidad.Cuenta));
            for (const Evento& e : v.eventos)
                Exige(cifrada == ConClave(e.Cuenta));
        }
        // An answer is a frame whose CRC and length the panel can check.
        if (!v.bytes.isEmpty()) {
            Exige(v.bytes.size() >= 10 && v.bytes.front() == '\n' && v.bytes.back() == '\r');
            Exige(v.bytes == EnmarcaSIA(QByteArrayView(v.bytes).sliced(9, v.bytes.size() - 10)));
        }
        // The same frame decides the same way (an encrypted answer's pad is random).
        const Veredicto otra = VeredictoSIA(trama, c);
        Exige(otra.tipo == v.tipo && otra.respuesta == v.respuesta && otra.eventos == v.eventos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t tam) {
    RepartaEntradaSIA(datos, tam, kClave, "1231", Prueba);
    return 0;
}
