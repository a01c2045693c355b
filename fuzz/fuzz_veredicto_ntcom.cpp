#include <cstddef>
#include <cstdint>

#include "Veredicto.inc"
#include "base/Texto.h"
#include "ntcom/NtcomFormato.h"
#include "ntcom/VeredictoNTCOM.h"

namespace {

void Prueba(QByteArrayView trama) {
    ContextoTrama c;
    c.numero = 7;
    c.ahora = QDateTime(QDate(2026, 3, 9), QTime(14, 30, 0), Qt::UTC);
    c.ip = QStringLiteral("127.0.0.1");
    c.muestraPools = true;
    const Veredicto v = VeredictoNTCOM(trama, c);
    RevisaVeredicto(v);
    if (!v.bytes.isEmpty())
        Exige(VerificaTramaNTCOM(v.bytes));
}

}  // namespace

// The first byte picks what the rest is: odd, a frame as received; even, a body closed here with
// its right checksum so the kinds behind the check are reached.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t tam) {
    if (tam == 0)
        return 0;
    const QByteArrayView resto(reinterpret_cast<const char*>(datos) + 1, qsizetype(tam - 1));
    if (datos[0] % 2)
        Prueba(resto);
    else
        Prueba(ConstruyeTramaNTCOM(QStringLiteral("ide=") + DeBytes(resto.toByteArray())));
    return 0;
}
