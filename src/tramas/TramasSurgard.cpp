/*
 * Builds the byte frames for the Sur-Gard computer-output link and decides which Contact ID layout
 * carries an account. The two Contact ID builders share one helper that differs only in start
 * byte, type text and account width, giving 23 or 29 bytes. The SIA builder wraps the panel's
 * block and extended blocks as they came, and the heartbeat is a fixed pattern. Every frame ends
 * in DC4, and every account-length test counts the account after RecortaControl.
 */
#include "tramas/TramasSurgard.h"

#include "base/Texto.h"

namespace {

// Only exact "1"/"E", "3"/"R" and "6"/"P" mean something else; everything else is a new event.
char LetraCalificador(const QString& c) {
    // Comparisons are exact: "3" or "R" give 'R', "6" or "P" give 'P', and "1", "E", "" or " 3"
    // (with a blank) all give 'E'.
    if (c == QLatin1String("3") || c == QLatin1String("R"))
        return 'R';
    if (c == QLatin1String("6") || c == QLatin1String("P"))
        return 'P';
    return 'E';
}

}

namespace {

// The two Contact ID layouts differ only in their first byte, their type and the account's width.
QByteArray TramaContactId(char inicio, const char* tipo, int anchoCuenta, const QString& SurgardReceptora,
                          const QString& SurgardLinea, const QString& Cuenta_PE, const QString& Calificador,
                          const QString& CodEvento, const QString& Particion, const QString& Zona) {
    QByteArray t;
    // Size is 1 start + 2 receiver + 3 line + 3 type + account + 1 qualifier + 3 event + 2 group +
    // 3 zone + 1 DC4 = 19 + account: 23 for width 4, 29 for width 10. The reserve is only
    // capacity, not a limit.
    t.reserve(19 + anchoCuenta);
    t += inicio;
    t += ABytes(SurgardReceptora);
    t += ABytes(SurgardLinea);
    t += tipo;
    // Widths passed to AjustaCampo are account 4 or MAX_CUENTA_CID58, event 3, group 2 and zone 3.
    t += ABytes(AjustaCampo(Cuenta_PE, anchoCuenta));
    t += LetraCalificador(Calificador);
    t += ABytes(AjustaCampo(CodEvento, 3));
    t += ABytes(AjustaCampo(Particion, 2));
    t += ABytes(AjustaCampo(Zona, 3));
    t += SG_DC4;
    return t;
}

}

QByteArray TramaSurgardCID(const QString& SurgardReceptora, const QString& SurgardLinea, const QString& Cuenta_PE,
                           const QString& Calificador, const QString& CodEvento, const QString& Particion,
                           const QString& Zona) {
    // '5', " 18" and a 4-character account give the 23-byte frame.
    return TramaContactId('5', " 18", 4, SurgardReceptora, SurgardLinea, Cuenta_PE, Calificador, CodEvento,
                          Particion, Zona);
}

QByteArray TramaSurgardCID58(const QString& SurgardReceptora, const QString& SurgardLinea, const QString& Cuenta_PE,
                             const QString& Calificador, const QString& CodEvento, const QString& Particion,
                             const QString& Zona) {
    // 'Q', " 58" and a 10-character account give the 29-byte frame.
    return TramaContactId('Q', " 58", MAX_CUENTA_CID58, SurgardReceptora, SurgardLinea, Cuenta_PE, Calificador,
                          CodEvento, Particion, Zona);
}

QByteArray TramaSurgardSIA(const QString& SurgardReceptora, const QString& SurgardLinea, const QString& Cuenta,
                           QByteArrayView Bloque, QByteArrayView Extendidos) {
    QByteArray t;
    t.reserve(12 + Cuenta.size() + Bloque.size() + Extendidos.size());
    t += 'S';
    t += ABytes(SurgardReceptora);
    t += ABytes(SurgardLinea);
    t += "[#";
    t += ABytes(Cuenta);
    t += '|';
    // The block and the extended blocks are appended byte for byte, and no length limit is applied
    // here.
    t += Bloque;
    t += ']';
    t += Extendidos;
    t += SG_DC4;
    return t;
}

// "1234" gives Cid18. "123456" gives Cid58 when recortar is false and Cid18Recortada when it is
// true. Any account over 10 characters gives Cid18Recortada whatever recortar is.
DisposicionCID EligeDisposicionCID(const QString& cuenta, bool recortar) {
    const qsizetype n = RecortaControl(cuenta).size();
    if (n <= 4)
        return DisposicionCID::Cid18;
    if (recortar || n > MAX_CUENTA_CID58)
        return DisposicionCID::Cid18Recortada;
    return DisposicionCID::Cid58;
}

// True exactly when EligeDisposicionCID with recortar false would return Cid18Recortada.
bool CuentaSinDisposicionCID(const QString& cuenta) { return RecortaControl(cuenta).size() > MAX_CUENTA_CID58; }

QByteArray TramaSurgardHeartbeat(const QString& SurgardReceptora) {
    QByteArray t;
    // 1 + 2 receiver + "000" + 11 blanks + '@' + 4 blanks + DC4 = 23 bytes when the receiver is 2
    // characters.
    t.reserve(23);
    t += '1';
    t += ABytes(SurgardReceptora);
    t += "000";
    t += QByteArray(11, ' ');
    t += '@';
    t += QByteArray(4, ' ');
    t += SG_DC4;
    return t;
}

// True exactly when EligeDisposicionCID would not return Cid18.
bool CuentaLarga(const QString& cuenta) { return RecortaControl(cuenta).size() > 4; }
