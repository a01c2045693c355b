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
    static const FormaDC09 formas[] = {{"R1", "L1", 4}, {"", "L0", 6},  {"R12AB", "", 8},
                                       {"", "", 10},    {"R0", "L3", 5}, {"", "L2", 16}};
    return formas[indice % 6];
}

inline QByteArray HoraDC09(const QDateTime& utc) {
    return utc.toUTC().toString(QStringLiteral("'_'HH:mm:ss,MM-dd-yyyy")).toLatin1();
}

// One standard frame. `resto` is what follows the header's "[": the data block's content,
// "]", extended blocks and time stamp. With a key it goes encrypted after a pad and, unless
// `barra` is false (as the standard's NULL template writes it), a "|".
inline QByteArray TramaEstandar(QByteArrayView id, quint32 seq, const Identidad& ident, const FormaDC09& f,
                            const QByteArray& resto, const QByteArray& clave, QByteArrayView pad = "PAD0PAD1PAD2PAD3",
                            bool barra = true) {
    QByteArray cuerpo = '"' + QByteArray(clave.isEmpty() ? "" : "*") + id.toByteArray() + '"' + Decimal(seq, 4) +
                        f.receptor + f.linea + '#' + ident.cuenta + '[';
    if (clave.isEmpty())
        return TramaSIA(cuerpo + resto);
    const QByteArray tras = barra ? '|' + resto : resto;
    const qsizetype largoPad = 16 - tras.size() % 16;
    const QByteArray claro = pad.first(qMin(pad.size(), largoPad)).toByteArray().leftJustified(largoPad, 'P') + tras;
    return TramaSIA(cuerpo + CifraAES(clave, claro).value_or(QByteArray()).toHex().toUpper());
}

// A poll with an empty data block; the MAC block keeps the communicators apart. Encrypted
// ones with an even sequence have no bar after the pad.
inline QByteArray PollDC09(quint32 seq, const Identidad& id, const FormaDC09& f, const QByteArray& clave,
                           const QDateTime& ahoraUtc) {
    return TramaEstandar("NULL", seq, id, f, "][M" + id.mac + ']' + (clave.isEmpty() ? QByteArray() : HoraDC09(ahoraUtc)),
                     clave, "PAD0PAD1PAD2PAD3", seq % 2 == 1);
}

// What a simulated standard panel sends for an event, one kind of each that real panels send,
// chosen by the zone so that the monitoring side tells from a delivered frame what was sent.
enum class ClaseDC09 { AdmCid, Robo, Texto, Nombre, SinCuenta, ZonaGrande, SinContactId, Extendido };
constexpr int CLASES_DC09 = 8;  // divides 1000: zones 000..999 go round the kinds evenly

inline ClaseDC09 ClaseDC09De(QByteArrayView zona, int anchoCuenta) {
    const auto k = ClaseDC09(zona.toInt() % CLASES_DC09);
    // No Contact ID layout carries a longer account: such a panel reports in SIA.
    return k == ClaseDC09::AdmCid && anchoCuenta > MAX_CUENTA_CID58 ? ClaseDC09::Robo : k;
}

// The SIA data block of a kind after its account field ("#account|", or "|" alone when it
// is the header's), and its extended blocks.
inline QByteArray DatosSiaDC09(ClaseDC09 k, const EventoCID& e) {
    const QByteArray ri = "Nri" + e.particion;
    switch (k) {
    case ClaseDC09::Texto: return ri + "/BA" + e.zona + "|AHALL PIR";
    case ClaseDC09::Nombre: return ri + "/BA" + e.zona + "*\"HALL PIR\"NM";
    case ClaseDC09::SinCuenta: return ri + "/CL" + e.zona;
    case ClaseDC09::ZonaGrande: return ri + "/BA1" + e.zona;
    case ClaseDC09::SinContactId: return "Nri1" + e.particion + "/AA" + e.zona;
    case ClaseDC09::Extendido: return ri + "/FA" + e.zona;
    default: return ri + "/BA" + e.zona;
    }
}
inline QByteArray ExtendidosDC09(ClaseDC09 k) { return k == ClaseDC09::Extendido ? "[X0W12345]" : QByteArray(); }

// ADM-CID with a time stamp, or SIA-DCS without one unless encrypted, where it is required.
inline QByteArray EventoDC09(quint32 seq, const Identidad& id, const FormaDC09& f, const EventoCID& e,
                             const QByteArray& clave, const QDateTime& ahoraUtc) {
    const QByteArray hora = HoraDC09(ahoraUtc);
    const QByteArray mac = "[M" + id.mac + ']';
    const ClaseDC09 k = ClaseDC09De(e.zona, f.anchoCuenta);
    if (k == ClaseDC09::AdmCid)
        return TramaEstandar("ADM-CID", seq, id, f,
                             "#" + id.cuenta + '|' + e.calificador + e.codigo + ' ' + e.particion + ' ' + e.zona + ']' +
                                 mac + hora,
                             clave);
    const QByteArray cuenta = k == ClaseDC09::SinCuenta ? QByteArray("|") : '#' + id.cuenta + '|';
    return TramaEstandar("SIA-DCS", seq, id, f,
                         cuenta + DatosSiaDC09(k, e) + ']' + ExtendidosDC09(k) + mac +
                             (clave.isEmpty() ? QByteArray() : hora),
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

constexpr int LARGO_SURGARD = 23, LARGO_SURGARD_58 = 29;
// Room for the longest "S" frame: 'S', receiver, line, "[#", an account of 16, '|', a block
// piece of at most 63 (longer blocks are split), ']', extended blocks, DC4.
constexpr int MAX_SURGARD_SIA = 256;

// Most bytes a frame that begins with `primero` may take, terminator included.
inline qsizetype LargoMaximoSurgard(char primero) {
    return primero == 'Q' ? LARGO_SURGARD_58 : primero == 'S' ? MAX_SURGARD_SIA : LARGO_SURGARD;
}

enum class TipoSurgard { Evento, Evento58, EventoSia, Heartbeat, Malformada };

// An "S" frame of a simulated panel's event: the block must be exactly what the kind its zone
// names sends (EventoDC09), extended blocks included.
inline bool SiaComoSeEnvio(QByteArrayView t) {
    if (t.size() < 12 || t[0] != 'S' || t.back() != SG_DC4 || t.sliced(6, 2) != "[#")
        return false;
    for (int i = 1; i < 6; ++i)
        if (!EsDigito(t[i]))
            return false;
    const qsizetype barra = t.indexOf('|', 8);
    if (barra < 0 || barra - 8 < 3 || barra - 8 > 16)
        return false;
    const QByteArrayView cuenta = t.sliced(8, barra - 8);
    for (char c : cuenta)
        if (!EsHexMayuscula(c))
            return false;
    // "Nri" group "/" code zone: the group and the zone end in the event's partition and zone.
    const QByteArrayView bloque = t.sliced(barra + 1);
    const auto Digitos = [&](qsizetype desde) {
        qsizetype k = desde;
        while (k < bloque.size() && EsDigito(bloque[k]))
            ++k;
        return bloque.sliced(desde, k - desde);
    };
    if (!bloque.startsWith("Nri"))
        return false;
    const QByteArrayView grupo = Digitos(3);
    const qsizetype codigo = 3 + grupo.size() + 1;
    if (grupo.size() < 2 || codigo + 2 > bloque.size())
        return false;
    const QByteArrayView zona = Digitos(codigo + 2);
    if (zona.size() < 3)
        return false;
    EventoCID e;
    e.particion = grupo.last(2).toByteArray();
    e.zona = zona.last(3).toByteArray();
    // An ADM-CID event never goes out as SIA.
    const ClaseDC09 k = ClaseDC09De(e.zona, int(cuenta.size()));
    return k != ClaseDC09::AdmCid && t == TramaSurgardSIA(QString::fromLatin1(t.sliced(1, 2)), QString::fromLatin1(t.sliced(3, 3)),
                                QString::fromLatin1(cuenta), DatosSiaDC09(k, e), ExtendidosDC09(k));
}

// One frame as received, terminator included: the exact layouts of the Contact ID event ("5",
// receiver, line, " 18", account, E/R/P, code, partition, zone, DC4), of the Contact ID 58 event
// ("Q", receiver, line, " 58", account of 10, E/R/P, code, partition, zone, DC4), of the heartbeat
// ("1", receiver, "000", 11 blanks, "@", 4 blanks, DC4), and the "S" frames of the simulated
// panels, byte for byte.
inline TipoSurgard RevisaTramaSurgard(QByteArrayView t) {
    if (t.isEmpty())
        return TipoSurgard::Malformada;
    if (t[0] == 'S')
        return SiaComoSeEnvio(t) ? TipoSurgard::EventoSia : TipoSurgard::Malformada;
    const qsizetype largo = LargoMaximoSurgard(t[0]);
    if (t.size() != largo || t[largo - 1] != SG_DC4 || !EsDigito(t[1]) || !EsDigito(t[2]))
        return TipoSurgard::Malformada;
    auto todos = [&](qsizetype desde, qsizetype hasta, auto prueba) {
        for (qsizetype i = desde; i < hasta; ++i)
            if (!prueba(t[i]))
                return false;
        return true;
    };
    auto blanco = [](char c) { return c == ' '; };
    if (t[0] == '1')
        return t.sliced(3, 3) == "000" && todos(6, 17, blanco) && t[17] == '@' && todos(18, 22, blanco)
                   ? TipoSurgard::Heartbeat
                   : TipoSurgard::Malformada;
    const bool q = t[0] == 'Q';
    if (t[0] != '5' && !q)
        return TipoSurgard::Malformada;
    const qsizetype calificador = largo - 10;  // then code (3), partition (2), zone (3), DC4
    if (todos(3, 6, EsDigito) && t.sliced(6, 3) == (q ? " 58" : " 18") && todos(9, calificador, EsHexMayuscula)
        && (t[calificador] == 'E' || t[calificador] == 'R' || t[calificador] == 'P')
        && todos(calificador + 1, largo - 1, EsHexMayuscula))
        return q ? TipoSurgard::Evento58 : TipoSurgard::Evento;
    return TipoSurgard::Malformada;
}

}  // namespace sim
