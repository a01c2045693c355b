#pragma once
#include <QByteArray>
#include <QByteArrayView>

#include "ntcom/NtcomFormato.h"
#include "sia/Dc09.h"
#include "sia/Sia.h"
#include "tramas/TramasSurgard.h"

// Frames the simulated peers send and the checks of what comes back. Pure functions,
// header-only so the tests use exactly what the tool runs.
namespace sim {

// Zero-padded decimal, keeping the last n digits.
inline QByteArray Decimal(quint64 v, int n) {
    QByteArray s(n, '0');
    for (int i = n - 1; i >= 0; --i, v /= 10)
        s[i] = char('0' + v % 10);
    return s;
}

inline QByteArray Hex(quint64 v, int n) {
    static const char digitos[] = "0123456789ABCDEF";
    QByteArray s(n, '0');
    for (int i = n - 1; i >= 0; --i, v >>= 4)
        s[i] = digitos[v & 15];
    return s;
}

inline bool EsHexMayuscula(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
inline bool EsDigito(char c) { return c >= '0' && c <= '9'; }

// Who a simulated communicator is: a 4-character account and a MAC of 12 hex digits,
// which is also its NTCOM identifier. Distinct MACs keep the receiver from taking two
// connections for the same communicator.
struct Identidad {
    QByteArray cuenta;
    QByteArray mac;
};

// A Contact ID event. Partition and zone carry a per-communicator counter, so that with
// distinct accounts every event of a run is distinct and a second delivery is visible.
struct EventoCID {
    char calificador = '1';
    QByteArray codigo = "130";
    QByteArray particion = "00";
    QByteArray zona = "000";
};

inline EventoCID EventoNumero(quint32 n) {
    EventoCID e;
    e.zona = Decimal(n % 1000, 3);
    e.particion = Decimal(n / 1000 % 100, 2);
    return e;
}

// SIA DC-09 ---------------------------------------------------------------------------

// LF, CRC of the body, "0" and its length in 3 hex digits, the body, CR.
inline QByteArray TramaSIA(QByteArrayView cuerpo) {
    QByteArray t;
    t.reserve(cuerpo.size() + 10);
    t += '\n';
    t += Hex(Calcu_crc_16(0, cuerpo), 4);
    t += '0';
    t += Hex(quint64(cuerpo.size()), 3);
    t += cuerpo;
    t += '\r';
    return t;
}

inline QByteArray PollSIA(quint32 seq, const Identidad& id) {
    return TramaSIA("\"NULL\"" + Decimal(seq, 4) + "L0#" + id.cuenta + "[#" + id.cuenta + "|1602 00 000][M"
                    + id.mac + ']');
}

// The time stamp is fixed: the receiver neither reads nor checks it.
inline QByteArray EventoSIA(quint32 seq, const Identidad& id, const EventoCID& e) {
    return TramaSIA("\"ADM-CID\"" + Decimal(seq, 4) + "L0#" + id.cuenta + "[#" + id.cuenta + '|' + e.calificador
                    + e.codigo + ' ' + e.particion + ' ' + e.zona + "][M" + id.mac + "]_12:00:00,01-01-2025");
}

// The one acceptable answer: sequence and account echoed, line prefix always L0.
inline QByteArray AckSIA(quint32 seq, QByteArrayView cuenta) {
    return TramaSIA("\"ACK\"" + Decimal(seq, 4) + "L0#" + cuenta.toByteArray() + "[]");
}

// SIA DC-09, standard grammar -----------------------------------------------------------

// How a simulated standard panel writes its header: receiver and line numbers (either may
// be absent) and the width of its account, varied over the communicators.
struct FormaDC09 {
    QByteArray receptor;  // "R..." or empty
    QByteArray linea;     // "L..." or empty
    int anchoCuenta;
};

inline FormaDC09 FormaDC09De(quint32 indice) {
    static const FormaDC09 formas[] = {{"R1", "L1", 4}, {"", "L0", 6}, {"R12AB", "", 8}, {"", "", 10}, {"R0", "L3", 5}};
    return formas[indice % 5];
}

inline QByteArray HoraDC09(const QDateTime& utc) {
    return utc.toUTC().toString(QStringLiteral("'_'HH:mm:ss,MM-dd-yyyy")).toLatin1();
}

// One standard frame. `resto` is what follows the header's "[": the data block's content,
// "]", extended blocks and time stamp. With a key it goes encrypted after a pad and "|".
inline QByteArray TramaEstandar(QByteArrayView id, quint32 seq, const Identidad& ident, const FormaDC09& f,
                            const QByteArray& resto, const QByteArray& clave, QByteArrayView pad = "PAD0PAD1PAD2PAD3") {
    QByteArray cuerpo = '"' + QByteArray(clave.isEmpty() ? "" : "*") + id.toByteArray() + '"' + Decimal(seq, 4) +
                        f.receptor + f.linea + '#' + ident.cuenta + '[';
    if (clave.isEmpty())
        return TramaSIA(cuerpo + resto);
    const qsizetype largoPad = 16 - (resto.size() + 1) % 16;
    const QByteArray claro = pad.first(qMin(pad.size(), largoPad)).toByteArray().leftJustified(largoPad, 'P') + '|' + resto;
    return TramaSIA(cuerpo + CifraAES(clave, claro).value_or(QByteArray()).toHex().toUpper());
}

// A poll with an empty data block; the MAC block keeps the communicators apart.
inline QByteArray PollDC09(quint32 seq, const Identidad& id, const FormaDC09& f, const QByteArray& clave,
                           const QDateTime& ahoraUtc) {
    return TramaEstandar("NULL", seq, id, f, "][M" + id.mac + ']' + (clave.isEmpty() ? QByteArray() : HoraDC09(ahoraUtc)),
                     clave);
}

// Odd sequences send ADM-CID with a time stamp, even ones SIA-DCS without (a burglary
// alarm, when the event is one) unless encrypted, where the time stamp is required.
inline QByteArray EventoDC09(quint32 seq, const Identidad& id, const FormaDC09& f, const EventoCID& e,
                             const QByteArray& clave, const QDateTime& ahoraUtc) {
    const QByteArray hora = HoraDC09(ahoraUtc);
    const QByteArray mac = "[M" + id.mac + ']';
    if (seq % 2 == 0 && e.calificador == '1' && e.codigo == "130")
        return TramaEstandar("SIA-DCS", seq, id, f,
                         "#" + id.cuenta + "|Nri" + e.particion + "/BA" + e.zona + ']' + mac +
                             (clave.isEmpty() ? QByteArray() : hora),
                         clave);
    return TramaEstandar("ADM-CID", seq, id, f,
                     "#" + id.cuenta + '|' + e.calificador + e.codigo + ' ' + e.particion + ' ' + e.zona + ']' + mac + hora,
                     clave);
}

// The plain ACK: sequence, receiver, line (L0 when none was sent) and account echoed.
inline QByteArray AckDC09(quint32 seq, const Identidad& id, const FormaDC09& f) {
    return TramaSIA("\"ACK\"" + Decimal(seq, 4) + f.receptor + (f.linea.isEmpty() ? QByteArray("L0") : f.linea) + '#' +
                    id.cuenta + "[]");
}

// NTCOM -------------------------------------------------------------------------------

inline QByteArray ConChecksum(const QByteArray& cuerpo) { return cuerpo + NTCOM_CRC16(cuerpo).toLatin1(); }

inline QByteArray PollNTCOM(const Identidad& id) {
    return ConChecksum("ide=" + id.mac + "|04=" + id.cuenta + "|03|!");
}

inline QByteArray EventoNTCOM(quint32 seq, const Identidad& id, const EventoCID& e) {
    return ConChecksum("ide=" + id.mac + "|04=" + id.cuenta + "|06=" + Decimal(seq, 4) + "|05=" + id.cuenta + "18"
                       + e.calificador + e.codigo + e.particion + e.zona + "0|!");
}

// Checking answers ----------------------------------------------------------------------

enum class Veredicto { Incompleta, Correcta, Erronea };

struct Revision {
    Veredicto veredicto;
    qsizetype longitud = 0;  // bytes of the answer, for Correcta
};

// The bytes received so far for the one outstanding frame, against the exact answer.
// A byte that differs makes it wrong at once, without waiting for the rest.
inline Revision RevisaExacta(QByteArrayView recibido, QByteArrayView esperado) {
    const qsizetype n = qMin(recibido.size(), esperado.size());
    if (recibido.first(n) != esperado.first(n))
        return {Veredicto::Erronea};
    if (n < esperado.size())
        return {Veredicto::Incompleta};
    return {Veredicto::Correcta, esperado.size()};
}

inline Revision RevisaAckSIA(QByteArrayView recibido, quint32 seq, QByteArrayView cuenta) {
    return RevisaExacta(recibido, AckSIA(seq, cuenta));
}

// The encrypted ACK: the same header with "*ACK", then two blocks that decrypt to a pad,
// "|", "]" and the receiver's time stamp; checked byte by byte up to the ciphertext, then
// as a whole (CRC, length, decryption, time stamp form).
inline Revision RevisaAckDC09(QByteArrayView recibido, quint32 seq, const Identidad& id, const FormaDC09& f,
                              const QByteArray& clave) {
    if (clave.isEmpty())
        return RevisaExacta(recibido, AckDC09(seq, id, f));
    const QByteArray cabecera = "\"*ACK\"" + Decimal(seq, 4) + f.receptor +
                                (f.linea.isEmpty() ? QByteArray("L0") : f.linea) + '#' + id.cuenta + '[';
    const qsizetype total = 9 + cabecera.size() + 64 + 1;
    const qsizetype n = qMin(recibido.size(), total);
    if (n > 0 && recibido[0] != '\n')
        return {Veredicto::Erronea};
    for (qsizetype i = 1; i < qMin<qsizetype>(n, 9); ++i)
        if (!EsHexMayuscula(recibido[i]))
            return {Veredicto::Erronea};
    for (qsizetype i = 9; i < qMin(n, 9 + cabecera.size()); ++i)
        if (recibido[i] != cabecera[i - 9])
            return {Veredicto::Erronea};
    if (n < total)
        return {Veredicto::Incompleta};
    const QByteArrayView cuerpo = recibido.sliced(9, total - 10);
    if (recibido[total - 1] != '\r' || TramaSIA(cuerpo) != recibido.first(total))
        return {Veredicto::Erronea};
    const QByteArray cifrado = QByteArray::fromHex(cuerpo.sliced(cabecera.size()).toByteArray());
    const QByteArray claro = DescifraAES(clave, cifrado).value_or(QByteArray());
    const qsizetype barra = claro.indexOf('|');
    if (cifrado.size() != 32 || barra < 0 || claro.size() - barra != 22 || claro[barra + 1] != ']')
        return {Veredicto::Erronea};
    static constexpr QByteArrayView forma("_99:99:99,99-99-9999");
    for (qsizetype i = 0; i < forma.size(); ++i)
        if (forma[i] == '9' ? !EsDigito(claro[barra + 2 + i]) : claro[barra + 2 + i] != forma[i])
            return {Veredicto::Erronea};
    return {Veredicto::Correcta, total};
}

// The receiver's clock field varies, so it is only required to be 8 upper-case hex digits;
// everything else is fixed, and the checksum must be the upper-case CRC of what precedes it.
// An event's answer echoes its sequence ("|06="); a poll's carries none.
inline Revision RevisaRespuestaNTCOM(QByteArrayView recibido, QByteArrayView ide, QByteArrayView secuencia,
                                     bool esEvento) {
    const QByteArray antes = "ide=" + ide.toByteArray() + "|00=";
    const QByteArray despues = esEvento ? "|07|06=" + secuencia.toByteArray() + "|!" : QByteArray("|07|!");
    const qsizetype reloj = antes.size(), cola = reloj + 8, crc = cola + despues.size(), total = crc + 4;
    const qsizetype n = qMin(recibido.size(), total);
    for (qsizetype i = 0; i < n; ++i) {
        const char c = recibido[i];
        const bool bien = i < reloj  ? c == antes[i]
                          : i < cola ? EsHexMayuscula(c)
                          : i < crc  ? c == despues[i - cola]
                                     : EsHexMayuscula(c);
        if (!bien)
            return {Veredicto::Erronea};
    }
    if (n < total)
        return {Veredicto::Incompleta};
    if (NTCOM_CRC16(recibido.first(crc)).toLatin1() != recibido.sliced(crc, 4))
        return {Veredicto::Erronea};
    return {Veredicto::Correcta, total};
}

// For bare reference servers: any answer counts once its CR arrives.
inline Revision RevisaHastaCR(QByteArrayView recibido, qsizetype maximo) {
    const qsizetype cr = recibido.indexOf('\r');
    if (cr >= 0)
        return {Veredicto::Correcta, cr + 1};
    return {recibido.size() >= maximo ? Veredicto::Erronea : Veredicto::Incompleta};
}

// Sur-Gard ----------------------------------------------------------------------------

constexpr int LARGO_SURGARD = 23;

enum class TipoSurgard { Evento, Heartbeat, Malformada };

// One frame as received, terminator included: the exact 23-byte layouts of the event
// ("5", receiver, line, " 18", account, E/R/P, code, partition, zone, DC4) and of the
// heartbeat ("1", receiver, "000", 11 blanks, "@", 4 blanks, DC4).
inline TipoSurgard RevisaTramaSurgard(QByteArrayView t) {
    if (t.size() != LARGO_SURGARD || t[22] != SG_DC4 || !EsDigito(t[1]) || !EsDigito(t[2]))
        return TipoSurgard::Malformada;
    auto todos = [&](int desde, int hasta, auto prueba) {
        for (int i = desde; i < hasta; ++i)
            if (!prueba(t[i]))
                return false;
        return true;
    };
    auto blanco = [](char c) { return c == ' '; };
    if (t[0] == '1')
        return t.sliced(3, 3) == "000" && todos(6, 17, blanco) && t[17] == '@' && todos(18, 22, blanco)
                   ? TipoSurgard::Heartbeat
                   : TipoSurgard::Malformada;
    if (t[0] == '5' && todos(3, 6, EsDigito) && t.sliced(6, 3) == " 18" && todos(9, 13, EsHexMayuscula)
        && (t[13] == 'E' || t[13] == 'R' || t[13] == 'P') && todos(14, 22, EsHexMayuscula))
        return TipoSurgard::Evento;
    return TipoSurgard::Malformada;
}

}  // namespace sim
