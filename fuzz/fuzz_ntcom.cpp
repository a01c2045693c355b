/*
 * Runs three checks on each input. A frame that passes VerificaTramaNTCOM must parse into fields
 * that are non-empty, contain no '|' and include "ide", and it must rebuild byte for byte. Any
 * bytes wrapped as "ide=…|!" must gain exactly 10 bytes and verify once at least 2 bytes were
 * given. IncrementarHexGlobal must either return its updated 2-character string or leave its
 * argument unchanged.
 */
#include "ntcom/NtcomFormato.h"

#include "base/Texto.h"

#include <cstdint>
#include <cstdlib>

namespace {
void Exige(bool condicion) {
    if (!condicion) std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t tamano) {
    const QByteArray entrada(reinterpret_cast<const char*>(datos), qsizetype(tamano));

    // Only frames the checker accepts are parsed, since DeTrama is checked only against verified
    // frames.
    if (VerificaTramaNTCOM(entrada)) {
        const CamposNTCOM campos = CamposNTCOM::DeTrama(entrada);
        Exige(!campos.Lista.isEmpty());
        Exige(campos.Tiene(QStringLiteral("ide")));
        for (const QString& clave : {QStringLiteral("ide"), QStringLiteral("04"), QStringLiteral("05"),
                                     QStringLiteral("06"), QStringLiteral("07"), QStringLiteral("11"),
                                     QStringLiteral("16"), QStringLiteral("18"), QStringLiteral("03")}) {
            const QString valor = campos.Valor(clave);
            Exige(valor.isEmpty() || campos.Tiene(clave));
        }
        for (const QString& campo : campos.Lista) Exige(!campo.isEmpty() && !campo.contains(QLatin1Char('|')));

        // Rebuilding from the body and trailer gives the same frame, checksum in upper case.
        const QByteArray rehecha = ConstruyeTramaNTCOM(DeBytes(entrada.first(entrada.size() - 4)));
        Exige(VerificaTramaNTCOM(rehecha));
        Exige(rehecha.first(rehecha.size() - 4) == entrada.first(entrada.size() - 4));
        Exige(rehecha.last(4) == entrada.last(4).toUpper());
    }

    // Any text becomes a valid frame once opened, closed and checksummed.
    const QByteArray construida = ConstruyeTramaNTCOM(QStringLiteral("ide=") + DeBytes(entrada) + QStringLiteral("|!"));
    // The wrapping adds 6 bytes ("ide=" and "|!") and ConstruyeTramaNTCOM adds 4 more; for
    // example, 3 input bytes give 13.
    Exige(construida.size() == qsizetype(tamano) + 10);
    Exige(VerificaTramaNTCOM(construida) == (tamano >= 2));

    QString csr = DeBytes(entrada);
    const QString antes = csr;
    // A returned value must equal the updated csr and be 2 characters long; with no value, csr
    // must be unchanged.
    const std::optional<QString> siguiente = IncrementarHexGlobal(csr);
    if (siguiente) Exige(*siguiente == csr && csr.size() == 2);
    else Exige(csr == antes);
    return 0;
}
