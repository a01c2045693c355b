/*
 * Builds the operator's command frames for an NTCOM communicator. CamposComando turns a command,
 * its sequence and the typed datum into the fields that follow the clock field, and refuses
 * malformed input with nullopt. TramaComandoNTCOM places those fields after the identifier and the
 * clock field, adds "|!", and lets ConstruyeTramaNTCOM append the checksum. It checks nothing in
 * the fields it receives.
 */
#include "ntcom/ComandosNTCOM.h"

#include "base/Texto.h"
#include "ntcom/NtcomFormato.h"

QString DescripcionComando(ComandoNTCOM c) {
    switch (c) {
    case ComandoNTCOM::Salida1: return QStringLiteral("salida 1");
    case ComandoNTCOM::Salida2: return QStringLiteral("salida 2");
    case ComandoNTCOM::Entrada1: return QStringLiteral("<LEER> entrada 1");
    case ComandoNTCOM::Entrada2: return QStringLiteral("<LEER> entrada 2");
    // Teclado leaves the switch and gets the generic "<Boton>" text.
    case ComandoNTCOM::Teclado: break;
    }
    return QStringLiteral("<Boton>");
}

bool SecuenciaCSRValida(const QString& secuencia) {
    // Length is checked first, so the loop sees at most two characters: "1F" passes, while "" and
    // "1F0" fail.
    if (secuencia.isEmpty() || secuencia.size() > 2)
        return false;
    for (const QChar c : secuencia)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

std::optional<QString> CamposComando(ComandoNTCOM c, const QString& CSR_sec, const QString& dato) {
    switch (c) {
    case ComandoNTCOM::Entrada1: return QStringLiteral("|11=e1");
    case ComandoNTCOM::Entrada2: return QStringLiteral("|11=e2");
    case ComandoNTCOM::Salida1:
    case ComandoNTCOM::Salida2:
        // Exactly one decimal digit is accepted: Salida1 with sequence "0A" and datum "1" gives
        // "|16=0A|12=s1:1".
        if (dato.size() != 1 || !SoloDigitos(dato))
            return std::nullopt;
        return QStringLiteral("|16=") + CSR_sec + (c == ComandoNTCOM::Salida1 ? QStringLiteral("|12=s1:") : QStringLiteral("|12=s2:")) + dato;
    case ComandoNTCOM::Teclado:
        if (!SoloDigitos(dato) || !SecuenciaCSRValida(CSR_sec))
            return std::nullopt;
        return QStringLiteral("|16=") + CSR_sec + QStringLiteral("|10=KVB:") + dato;
    }
    return std::nullopt;
}

QByteArray TramaComandoNTCOM(const QString& Serie_PE, const QString& tiempoHex, const QString& Campos) {
    return ConstruyeTramaNTCOM(QStringLiteral("ide=") + Serie_PE + QStringLiteral("|00=") + tiempoHex + Campos +
                               QStringLiteral("|!"));
}
