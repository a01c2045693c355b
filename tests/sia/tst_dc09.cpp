/*
 * Tests the DC-09 receive path end to end: each case wraps a body in a frame whose CRC and length
 * are computed here, then passes it through Recibe. Recibe reads the frame with a per-account key
 * lookup, analyses it against the fixed clock kAhora and builds the answer bytes with the key that
 * was looked up. The checks compare the exact answer bytes, the events rendered by Eventos, the
 * last MAC and the poll flag. Encrypted cases build ciphertext with CifraDC09 and check answers by
 * decrypting with AesOpenssl. The last tests cover the SIA-to-Contact-ID code table and the raw
 * AES primitives.
 */
#include <QtTest>

#include "CifradoPrueba.h"
#include "sia/Dc09.h"


namespace {

// Frames are built and answers read back without the code under test: CRC bit by bit,
// AES through the openssl command line.
quint16 Crc(QByteArrayView s) {
    // CRC-16 with the reflected polynomial 0xA001 (0x8005 bit-reversed), starting from zero and
    // shifting out the low bit first. It is independent of the code under test, so a shared
    // mistake cannot hide a wrong CRC.
    quint16 c = 0;
    for (char ch : s) {
        // The cast to uchar matters because char may be signed: without it, a byte such as 0x80
        // would sign-extend and set the upper eight bits of the CRC.
        c ^= uchar(ch);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? quint16((c >> 1) ^ 0xA001) : quint16(c >> 1);
    }
    return c;
}

// Builds a frame as LF, four uppercase hex CRC digits, then a '0' and three hex length digits,
// then the body. For example, the 21-byte body "\"NULL\"0001R1L1#1234[]" gets the length field
// "0015". crcYLongitud relies on this layout: the CRC sits at indexes 1 to 4 and the length at
// indexes 5 to 8.
QByteArray Trama(const QByteArray& cuerpo) {
    return '\n' + QByteArray::number(Crc(cuerpo), 16).toUpper().rightJustified(4, '0') + '0' +
           QByteArray::number(cuerpo.size(), 16).toUpper().rightJustified(3, '0') + cuerpo;
}

// Fixed receiver clock used for every analysis and answer, so the expected bytes are
// deterministic; kHora is the same instant in the frame's "_HH:MM:SS,MM-DD-YYYY" timestamp form.
const QDateTime kAhora(QDate(2026, 3, 9), QTime(14, 30, 0), Qt::UTC);
const QByteArray kHora = "_14:30:00,03-09-2026";
// A MAC block carries twelve hex digits after 'M'; the tests expect it to be reported in the
// colon-separated form of kMac.
const QByteArray kMacBloque = "[M001A2B3C4D5E]";
const QString kMac = "00:1A:2B:3C:4D:5E";

// Keys are written as hex text of 32, 48 and 64 digits, which is 16, 24 and 32 bytes for AES-128,
// AES-192 and AES-256. Callers convert them with QByteArray::fromHex before passing them as raw
// keys.
const QByteArray kClave128 = "000102030405060708090A0B0C0D0E0F";
const QByteArray kClave192 = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
const QByteArray kClave256 = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";

// Frame timestamp offset from the receiver clock by the given seconds; for example, Hora(-41) is
// one second beyond the 40 s the window tolerates behind.
QByteArray Hora(int segundos) { return MarcaHoraDC09(kAhora.addSecs(segundos)); }

// What one received frame produced: the bytes sent back and the analysis verdict.
struct Salida {
    QByteArray respuesta;
    VeredictoDC09 v;
};

// The key lookup lambda also stores the key it returns in clave, so the answer is encrypted with
// the same key that decrypted the frame. An account missing from claves yields an empty key
// through QHash::value, and clave also stays empty if the reader never asks. Plain frames skip the
// time window unless ventana is set.
Salida Recibe(const QByteArray& trama, const QHash<QByteArray, QByteArray>& claves = {}, bool ventana = false) {
    TramaDC09 t;
    QByteArray clave;
    const LecturaDC09 l = LeeTramaDC09(trama, [&](const QByteArray& c) { return clave = claves.value(c); }, t);
    Salida s;
    s.v = AnalizaDC09(l, t, ventana, kAhora);
    s.respuesta = RespuestaDC09Bytes(s.v.respuesta, t, clave, kAhora);
    return s;
}

// Contact ID events as "account q ccc pp zzz"; a SIA block's events read as Contact ID where
// they have that form, else as "account S piece".
QString Eventos(const VeredictoDC09& v) {
    QStringList r;
    // Each Contact ID event is rendered from the verdict's Cuenta. The row "cid cuenta de datos
    // distinta" expects this to be the data block's account, not the header's.
    const auto Cid = [&](const CamposCID& e) {
        r += v.Cuenta + ' ' + e.Calificador + ' ' + e.CodEvento + ' ' + e.Particion + ' ' + e.Zona;
    };
    // Contact ID events come first, followed by the pieces of a SIA block if the verdict has one.
    for (const CamposCID& e : v.eventos)
        Cid(e);
    if (v.sia)
        for (const PiezaSia& p : PiezasSia(v.bloqueSia, *v.sia, true, 63)) {
            // SIA pieces with no Contact ID equivalent keep their raw text after " S ". For
            // example, "Nri1/ZZ001" stays as "1234 S Nri1/ZZ001".
            if (p.cid)
                Cid(*p.cid);
            else
                r += v.Cuenta + " S " + QString::fromLatin1(p.datos);
        }
    return r.join(", ");
}

}  // namespace

class TstDc09 : public QObject {
    Q_OBJECT
private slots:
    // Plain frames: the exact answer (empty: none) and what is queued.
    void plano_data() {
        // An empty expected answer means the frame gets no reply at all, not a DUH. The eventos
        // column uses Eventos' format, and mac is empty when no MAC block is sent.
        QTest::addColumn<QByteArray>("cuerpo");
        QTest::addColumn<QByteArray>("respuesta");
        QTest::addColumn<QString>("eventos");
        QTest::addColumn<QString>("mac");

        const QByteArray cid = "[#1234|1130 01 001]";
        // A poll is answered with ACK, echoing its sequence, R and L fields.
        QTest::newRow("poll vacio R L") << QByteArray("\"NULL\"0001R1L1#1234[]") << QByteArray("\"ACK\"0001R1L1#1234[]") << "" << "";
        // When L is absent, the answer still carries L0.
        QTest::newRow("poll sin L") << QByteArray("\"NULL\"0002#1234[]") << QByteArray("\"ACK\"0002L0#1234[]") << "" << "";
        QTest::newRow("poll R sin L, cuenta 3") << QByteArray("\"NULL\"0003R12ABF#ABC[]")
                                                << QByteArray("\"ACK\"0003R12ABFL0#ABC[]") << "" << "";
        // Sixteen-hex-digit accounts are accepted; together with the "cuenta de 2" and "cuenta de
        // 17" rows, this bounds accounts to 3 to 16 hex digits.
        QTest::newRow("poll cuenta 16, mac, hora") << "\"NULL\"9999L6#0123456789ABCDEF[]" + kMacBloque + kHora
                                                   << QByteArray("\"ACK\"9999L6#0123456789ABCDEF[]") << "" << kMac;
        // Data inside a poll is acknowledged but produces no event.
        QTest::newRow("poll con datos") << QByteArray("\"NULL\"0004L0#1234[#1234|1602 00 000]")
                                        << QByteArray("\"ACK\"0004L0#1234[]") << "" << "";
        QTest::newRow("cid sin hora") << QByteArray("\"ADM-CID\"0005R2L3#123456[#123456|1130 01 001]")
                                      << QByteArray("\"ACK\"0005R2L3#123456[]") << "123456 1 130 01 001" << "";
        QTest::newRow("cid sin cuenta en datos") << "\"ADM-CID\"0006L1#ABC[3401 02 015]" + kMacBloque
                                                 << QByteArray("\"ACK\"0006L1#ABC[]") << "ABC 3 401 02 015" << kMac;
        // The extra blocks, the MAC block and the timestamp may come in any order after the data
        // block.
        QTest::newRow("cid bloques en cualquier orden")
            << "\"ADM-CID\"0007L0#1234" + cid + "[X1234][Y5678]" + kMacBloque + "[V1]" + kHora
            << QByteArray("\"ACK\"0007L0#1234[]") << "1234 1 130 01 001" << kMac;
        QTest::newRow("cid cuenta de datos distinta") << QByteArray("\"ADM-CID\"0008L0#9999[#12345678|6401 1A 00F]")
                                                      << QByteArray("\"ACK\"0008L0#9999[]") << "12345678 6 401 1A 00F" << "";
        QTest::newRow("cid con R, el formato fijo lo rechaza")
            << "\"ADM-CID\"0001R1L0#1234" + cid + kMacBloque + kHora << QByteArray("\"ACK\"0001R1L0#1234[]")
            << "1234 1 130 01 001" << kMac;
        QTest::newRow("sia-dcs") << QByteArray("\"SIA-DCS\"0010L0#1234[#1234|Nri1/BA001]")
                                 << QByteArray("\"ACK\"0010L0#1234[]") << "1234 1 130 01 001" << "";
        QTest::newRow("sia-dcs varios")
            << QByteArray("\"SIA-DCS\"0011R1L1#1234[#1234|Nri2/FA003/BR004/ri12/OP7]_14:30:00,03-09-2026")
            << QByteArray("\"ACK\"0011R1L1#1234[]") << "1234 1 110 02 003, 1234 3 130 02 004, 1234 1 401 12 007" << "";
        QTest::newRow("sia-dcs texto y usuario") << QByteArray("\"SIA-DCS\"0012L0#AAA[Nid12/CL012^JUAN^]")
                                                 << QByteArray("\"ACK\"0012L0#AAA[]") << "AAA 3 401 00 012" << "";
        QTest::newRow("sia-dcs sin N ni zona") << QByteArray("\"SIA-DCS\"0013L0#1234[#1234|RP]")
                                               << QByteArray("\"ACK\"0013L0#1234[]") << "1234 1 602 00 000" << "";
        QTest::newRow("sia-dcs sin equivalente") << QByteArray("\"SIA-DCS\"0014L0#1234[#1234|Nri1/ZZ001]")
                                                 << QByteArray("\"ACK\"0014L0#1234[]") << "1234 S Nri1/ZZ001" << "";
        // A SIA block that cannot be parsed is answered with DUH and queues nothing.
        QTest::newRow("sia-dcs ilegible") << QByteArray("\"SIA-DCS\"0015L0#1234[#1234|Nri1/B]")
                                          << QByteArray("\"DUH\"0015L0#1234[]") << "" << "";
        // An empty account before the bar falls back to the header account.
        QTest::newRow("sia-dcs cuenta de datos vacia") << QByteArray("\"SIA-DCS\"0020L0#AAA[|Nri1/CL501]") + kMacBloque
                                                       << QByteArray("\"ACK\"0020L0#AAA[]") << "AAA 3 401 01 501" << kMac;
        QTest::newRow("cid cuenta de datos vacia") << QByteArray("\"ADM-CID\"0021L0#1130[|1130 01 304]")
                                                   << QByteArray("\"ACK\"0021L0#1130[]") << "1130 1 130 01 304" << "";
        QTest::newRow("sia-dcs registro de texto") << QByteArray("\"SIA-DCS\"0022L0#1234[#1234|NBA154|AHALL PIR]")
                                                   << QByteArray("\"ACK\"0022L0#1234[]") << "1234 1 130 00 154" << "";
        QTest::newRow("sia-dcs nombre NM") << QByteArray("\"SIA-DCS\"0023L0#1234[#1234|NBA155*\"HALL PIR\"NM]")
                                           << QByteArray("\"ACK\"0023L0#1234[]") << "1234 1 130 00 155" << "";
        QTest::newRow("sia-dcs restauraciones")
            << QByteArray("\"SIA-DCS\"0024L0#1234[#1234|Nri1/KR3/GR4/WR5/UR6/SR7/ZR8/CR9/OR2/CF3/CP4/NL5]")
            << QByteArray("\"ACK\"0024L0#1234[]")
            << "1234 3 158 01 003, 1234 3 151 01 004, 1234 3 154 01 005, 1234 3 140 01 006, 1234 3 113 01 007, "
               "1234 3 159 01 008, 1234 1 459 01 009, 1234 1 401 01 002, 1234 3 401 01 003, 1234 3 403 01 004, "
               "1234 3 441 01 005"
            << "";
        // Read exactly as other receivers read them (fixtures of an open-source DC-09 library).
        QTest::newRow("sia-dcs ri pegado y nombre") << QByteArray("\"SIA-DCS\"7960L0#123456[#123456|Nri1CL0^VX FRONTE ^]_22:40:48,04-11-2021")
                                                    << QByteArray("\"ACK\"7960L0#123456[]") << "123456 3 401 01 000" << "";
        QTest::newRow("sia-dcs nombre con punto") << QByteArray("\"SIA-DCS\"8070L0#123456[#123456|Nri0KR1^TAST. 001 ^]_13:49:12,04-13-2021")
                                                  << QByteArray("\"ACK\"8070L0#123456[]") << "123456 3 158 00 001" << "";
        QTest::newRow("sia-dcs dos codigos seguidos") << QByteArray("\"SIA-DCS\"4738R0001L0001#006969[#006969|Nri04/OP001NM]")
                                                      << QByteArray("\"ACK\"4738R0001L0001#006969[]")
                                                      << "006969 1 401 04 001, 006969 3 441 04 000" << "";
        // Never refused, never cut to fit: zone 1234 is not zone 234, area 123 not group 23.
        QTest::newRow("sia-dcs zona 1234") << QByteArray("\"SIA-DCS\"0025L0#1234[#1234|Nri1/BA1234]")
                                           << QByteArray("\"ACK\"0025L0#1234[]") << "1234 S Nri1/BA1234" << "";
        QTest::newRow("sia-dcs area 123") << QByteArray("\"SIA-DCS\"0026L0#1234[#1234|Nri123/BA01]")
                                          << QByteArray("\"ACK\"0026L0#1234[]") << "1234 S Nri123/BA01" << "";
        // Contact ID accounts are limited to 10 characters: 11 gets DUH, while 10 in the next row
        // is accepted.
        QTest::newRow("cid cuenta de 11") << QByteArray("\"ADM-CID\"0027L0#0123456789A[#0123456789A|1130 01 001]")
                                          << QByteArray("\"DUH\"0027L0#0123456789A[]") << "" << "";
        QTest::newRow("cid cuenta de 10") << QByteArray("\"ADM-CID\"0028L0#0123456789[#0123456789|1130 01 001]")
                                          << QByteArray("\"ACK\"0028L0#0123456789[]") << "0123456789 1 130 01 001" << "";
        // Sixty-four events in one block are accepted; the next row shows 65 are refused as a
        // whole with DUH.
        QTest::newRow("sia-dcs 64 eventos") << "\"SIA-DCS\"0029L0#1234[#1234|Nri1" + QByteArray("/BA1").repeated(64) + "]"
                                            << QByteArray("\"ACK\"0029L0#1234[]")
                                            << QStringList(64, "1234 1 130 01 001").join(", ") << "";
        QTest::newRow("sia-dcs 65 eventos") << "\"SIA-DCS\"0030L0#1234[#1234|Nri1" + QByteArray("/BA1").repeated(65) + "]"
                                            << QByteArray("\"DUH\"0030L0#1234[]") << "" << "";
        // An unknown message type gets DUH rather than silence.
        QTest::newRow("otro tipo") << QByteArray("\"ACR-SDC\"0016R5L0#1234[#1234|1130 01 001]")
                                   << QByteArray("\"DUH\"0016R5L0#1234[]") << "" << "";
        QTest::newRow("cid ilegible") << QByteArray("\"ADM-CID\"0017L0#1234[#1234|1130 01]")
                                      << QByteArray("\"DUH\"0017L0#1234[]") << "" << "";
        QTest::newRow("cid cuenta de datos mala") << QByteArray("\"ADM-CID\"0018L0#1234[#12|1130 01 001]")
                                                  << QByteArray("\"DUH\"0018L0#1234[]") << "" << "";

        // From here on, malformed framing gets no answer at all: bad account length or digits,
        // wrong sequence or line width, a missing or unclosed block, trailing bytes, an impossible
        // hour, or an unquoted id.
        QTest::newRow("cuenta de 2") << QByteArray("\"NULL\"0001L0#12[]") << QByteArray() << "" << "";
        QTest::newRow("cuenta de 17") << QByteArray("\"NULL\"0001L0#0123456789ABCDEF0[]") << QByteArray() << "" << "";
        QTest::newRow("cuenta no hex") << QByteArray("\"NULL\"0001L0#12G4[]") << QByteArray() << "" << "";
        QTest::newRow("secuencia de 3") << QByteArray("\"NULL\"001L0#1234[]") << QByteArray() << "" << "";
        QTest::newRow("linea de 7") << QByteArray("\"NULL\"0001L1234567#1234[]") << QByteArray() << "" << "";
        QTest::newRow("sin bloque") << QByteArray("\"NULL\"0001L0#1234") << QByteArray() << "" << "";
        QTest::newRow("bloque sin cierre") << QByteArray("\"NULL\"0001L0#1234[") << QByteArray() << "" << "";
        QTest::newRow("basura tras la hora") << "\"NULL\"0001L0#1234[]" + kHora + "x" << QByteArray() << "" << "";
        QTest::newRow("hora imposible") << QByteArray("\"NULL\"0001L0#1234[]_25:00:00,03-09-2026") << QByteArray()
                                        << "" << "";
        QTest::newRow("id sin comillas") << QByteArray("NULL0001L0#1234[]") << QByteArray() << "" << "";
    }
    void plano() {
        QFETCH(QByteArray, cuerpo);
        QFETCH(QByteArray, respuesta);
        QFETCH(QString, eventos);
        QFETCH(QString, mac);
        const Salida s = Recibe(Trama(cuerpo));
        // Expected answers are written as bare bodies and wrapped here with the same framing and a
        // trailing carriage return.
        QCOMPARE(s.respuesta, respuesta.isEmpty() ? QByteArray() : Trama(respuesta) + '\r');
        QCOMPARE(Eventos(s.v), eventos);
        QCOMPARE(s.v.UltimaMac, mac);
        // The poll flag is set exactly for NULL frames that get an answer, including a poll that
        // carries data; a NULL frame dropped for bad framing leaves it unset.
        QCOMPARE(s.v.pooll, cuerpo.startsWith("\"NULL\"") && !respuesta.isEmpty());
    }

    // The frame's own checks: CRC in either case, length counted exactly.
    void crcYLongitud() {
        // The known-good frame; every other case below changes one thing in a copy of it.
        const QByteArray buena = Trama("\"NULL\"0001R1L1#1234[]");
        QCOMPARE(Recibe(buena).v.respuesta, RespuestaDC09::ACK);
        QByteArray minusculas = buena;
        // Lowercasing the four CRC digits must still be accepted.
        minusculas.replace(1, 4, buena.mid(1, 4).toLower());
        // This guard keeps the check meaningful: if the CRC had no hex letters, lowercasing would
        // change nothing.
        QVERIFY(minusculas != buena);
        QCOMPARE(Recibe(minusculas).v.respuesta, RespuestaDC09::ACK);
        QByteArray crcMalo = buena;
        // Flipping the last CRC digit must make the frame be dropped silently.
        crcMalo[4] = crcMalo[4] == '0' ? '1' : '0';
        QCOMPARE(Recibe(crcMalo).respuesta, QByteArray());
        QByteArray largoMalo = buena;
        // Overwriting the length field at indexes 5 to 8 with a wrong value must also drop the
        // frame.
        largoMalo.replace(5, 4, "0FFF");
        QCOMPARE(Recibe(largoMalo).respuesta, QByteArray());
        // Losing one body byte leaves the declared length one too high, so the frame is dropped.
        QCOMPARE(Recibe(buena.chopped(1)).respuesta, QByteArray());
    }

    // Receiver clock minus frame time: 40 s behind and 20 s ahead are still in.
    void ventana_data() {
        // desfase is added to the receiver clock to stamp the frame, so -40 is a frame 40 s
        // behind. Both bounds are inclusive: -40 and +20 pass, while -41 and +21 fail.
        QTest::addColumn<int>("desfase");
        QTest::addColumn<bool>("ventana");
        QTest::addColumn<bool>("nak");
        QTest::newRow("a tiempo") << 0 << true << false;
        QTest::newRow("40 s atras") << -40 << true << false;
        QTest::newRow("41 s atras") << -41 << true << true;
        QTest::newRow("20 s adelante") << 20 << true << false;
        QTest::newRow("21 s adelante") << 21 << true << true;
        // With the window off, a plain frame an hour old is still acknowledged.
        QTest::newRow("una hora atras sin ventana") << -3600 << false << false;
    }
    void ventana() {
        QFETCH(int, desfase);
        QFETCH(bool, ventana);
        QFETCH(bool, nak);
        const QByteArray cuerpo = "\"ADM-CID\"0042R1L2#1234[#1234|1130 01 001]" + Hora(desfase);
        const Salida plano = Recibe(Trama(cuerpo), {}, ventana);
        // A NAK does not echo the frame's sequence or account; it carries fixed fields and the
        // receiver's own time, which is kHora here.
        const QByteArray nakEsperado = Trama("\"NAK\"0000R0L0A0[]" + kHora) + '\r';
        QCOMPARE(plano.respuesta, nak ? nakEsperado : Trama("\"ACK\"0042R1L2#1234[]") + '\r');
        // A refused frame queues no event.
        QCOMPARE(plano.v.eventos.size(), nak ? 0 : 1);

        // Encrypted frames are always held to the window.
        const QByteArray cifrada = "\"*ADM-CID\"0042R1L2#1234[" + CifraDC09(kClave128, "#1234|1130 01 001]" + Hora(desfase));
        const Salida c = Recibe(Trama(cifrada), {{"1234", QByteArray::fromHex(kClave128)}});
        // Encrypted frames ignore the ventana flag. For example, the -3600 row is acknowledged in
        // plain form but refused with NAK once encrypted.
        QCOMPARE(c.v.respuesta, nak || !ventana ? RespuestaDC09::NAK : RespuestaDC09::ACK);
        if (c.v.respuesta == RespuestaDC09::NAK)
            QCOMPARE(c.respuesta, nakEsperado);
    }

    // Each key size: the event is read, and the answer decrypts to pad, "|", "]" and the receiver's time.
    void cifrado_data() {
        // datos is the clear text that follows '['; ending it with "]" and a timestamp follows the
        // layout the readable rows use.
        QTest::addColumn<QByteArray>("clave");
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QByteArray>("datos");
        QTest::addColumn<QByteArray>("respuesta");
        QTest::addColumn<QString>("eventos");
        QTest::newRow("aes-128 cid") << kClave128 << QByteArray("ADM-CID") << "#1234|1130 01 001]" + kMacBloque + kHora
                                     << QByteArray("*ACK") << "1234 1 130 01 001";
        QTest::newRow("aes-192 sia-dcs") << kClave192 << QByteArray("SIA-DCS") << "#1234|Nri3/PA010]" + kHora
                                         << QByteArray("*ACK") << "1234 1 120 03 010";
        QTest::newRow("aes-256 poll") << kClave256 << QByteArray("NULL") << "]" + kHora << QByteArray("*ACK") << "";
        QTest::newRow("aes-256 sin equivalente") << kClave256 << QByteArray("SIA-DCS") << "#1234|NQQ001]" + kHora
                                                 << QByteArray("*ACK") << "1234 S NQQ001";
        QTest::newRow("aes-256 ilegible") << kClave256 << QByteArray("SIA-DCS") << "#1234|Nri1/B]" + kHora
                                          << QByteArray("*DUH") << "";
    }
    void cifrado() {
        QFETCH(QByteArray, clave);
        QFETCH(QByteArray, id);
        QFETCH(QByteArray, datos);
        QFETCH(QByteArray, respuesta);
        QFETCH(QString, eventos);
        // Sequence, R, L and account here must reappear in the answer prefix checked below.
        const QByteArray cabecera = "\"*" + id + "\"0077R3L4#1234[";
        const Salida s = Recibe(Trama(cabecera + CifraDC09(clave, datos)), {{"1234", QByteArray::fromHex(clave)}});
        QCOMPARE(Eventos(s.v), eventos);
        if (id == "ADM-CID")
            QCOMPARE(s.v.UltimaMac, kMac);

        const QByteArray r = s.respuesta;
        QVERIFY(r.startsWith('\n') && r.endsWith('\r'));
        // Skips the LF, the four CRC digits and the four length digits (nine bytes), and drops the
        // final carriage return.
        const QByteArray cuerpo = r.mid(9, r.size() - 10);
        // Recomputing the frame of the extracted body checks the answer's CRC and length fields;
        // the tenth character is the body's first byte, so it matches by construction.
        QCOMPARE(r.left(10), Trama(cuerpo).left(10));  // CRC and length of what follows
        // The answer id echoes the frame's fields, with '*' marking an encrypted answer.
        const QByteArray prefijo = "\"" + respuesta + "\"0077R3L4#1234[";
        QVERIFY2(cuerpo.startsWith(prefijo), cuerpo.constData());
        const QByteArray hex = cuerpo.mid(prefijo.size());
        QCOMPARE(hex, hex.toUpper());
        const QByteArray claro = AesOpenssl(false, clave, QByteArray::fromHex(hex));
        // Two AES blocks: "|]" plus the 20-character time is 22 bytes, so the pad is 10 bytes.
        QCOMPARE(claro.size(), 32);
        QCOMPARE(claro.mid(claro.indexOf('|')), "|]" + kHora);
        // The pad before the first bar holds no brackets, and, because indexOf finds the first
        // bar, no bar either.
        QVERIFY(!claro.left(claro.indexOf('|')).contains('[') && !claro.left(claro.indexOf('|')).contains(']'));
    }

    // The pad may be followed by a bar or not; it never holds a bar or a bracket.
    void cifradoRelleno_data() {
        QTest::addColumn<QByteArray>("id");
        // claro is encrypted as given, so each row's length must already be a multiple of 16, for
        // example 11 pad bytes plus "]" plus the 20-byte time.
        QTest::addColumn<QByteArray>("claro");  // pad included, whole blocks
        QTest::addColumn<QByteArray>("respuesta");
        QTest::addColumn<QString>("eventos");
        QTest::newRow("null sin barra") << QByteArray("NULL") << "ppppppppppp]" + kHora << QByteArray("*ACK") << "";
        QTest::newRow("null con barra") << QByteArray("NULL") << "pppppppppp|]" + kHora << QByteArray("*ACK") << "";
        QTest::newRow("cid sin barra") << QByteArray("ADM-CID") << "abcdefghij#1234|1130 01 001]" + kHora
                                       << QByteArray("*ACK") << "1234 1 130 01 001";
        // This row differs from the next one in pad length and in the three bytes after the time,
        // and it is refused.
        QTest::newRow("sia-dcs con barra") << QByteArray("SIA-DCS") << "abcdefghi|#1234|Nri1/BA1]" + kHora + "zzz"
                                           << QByteArray("NAK") << "";
        QTest::newRow("sia-dcs con barra en bloques") << QByteArray("SIA-DCS") << "abcdefghijkl|#1234|Nri1/BA1]" + kHora
                                                      << QByteArray("*ACK") << "1234 1 130 01 001";
        // A bracket inside the pad makes the frame refused.
        QTest::newRow("corchete en el relleno") << QByteArray("NULL") << "ppppp[ppppp]" + kHora << QByteArray("NAK") << "";
    }
    void cifradoRelleno() {
        QFETCH(QByteArray, id);
        QFETCH(QByteArray, claro);
        QFETCH(QByteArray, respuesta);
        QFETCH(QString, eventos);
        // Guards the row data, since the clear text is encrypted block by block as given.
        QCOMPARE(claro.size() % 16, 0);
        const QByteArray hex = AesOpenssl(true, kClave128, claro).toHex().toUpper();
        const Salida s = Recibe(Trama("\"*" + id + "\"0077L0#1234[" + hex), {{"1234", QByteArray::fromHex(kClave128)}});
        QCOMPARE(Eventos(s.v), eventos);
        // Refused rows are checked on the verdict; accepted ones are checked on the answer id
        // after the nine framing bytes.
        if (respuesta == "NAK")
            QCOMPARE(s.v.respuesta, RespuestaDC09::NAK);
        else
            QVERIFY2(s.respuesta.mid(9).startsWith("\"" + respuesta + "\"0077L0#1234["), s.respuesta.constData());
    }

    // A real panel's encrypted poll from an open-source DC-09 library's fixtures: no bar after the pad.
    void nullCifradoAjeno() {
        // An encrypted poll from another implementation, for account AAAB with an unpadded length
        // field.
        const QByteArray trama = "\n76D80055\"*NULL\"0000R0L0#AAAB[B4BC8B40D0E6D959D6BEA78E88CC0B2155741A3C44FBB96D476A3E557CAD64D9";
        TramaDC09 t;
        // The lookup returns the same key for any account.
        const LecturaDC09 l = LeeTramaDC09(trama, [](const QByteArray&) { return QByteArray("AAAAAAAAAAAAAAAA"); }, t);
        QCOMPARE(l, LecturaDC09::Valida);
        // The receiver clock is set to the panel's era, and the window flag is off, which
        // encrypted frames do not honour anyway.
        const VeredictoDC09 v = AnalizaDC09(l, t, false, QDateTime(QDate(2020, 7, 5), QTime(18, 25, 0), Qt::UTC));
        QCOMPARE(v.respuesta, RespuestaDC09::ACK);
        QVERIFY(v.pooll);
        QCOMPARE(v.Cuenta, QString("AAAB"));
    }

    // Encrypted frames that cannot be read are refused with a NAK, never an ACK.
    void cifradoIlegible_data() {
        // responde says whether the frame is answered with NAK or dropped without any answer.
        QTest::addColumn<QByteArray>("trama");
        QTest::addColumn<bool>("responde");
        const QByteArray cid = "#1234|1130 01 001]" + kHora;
        // Only account 1234 has a key, so a frame from 5678 cannot be decrypted and gets NAK.
        QTest::newRow("sin clave") << Trama("\"*NULL\"0001L0#5678[" + CifraDC09(kClave128, "]" + kHora)) << true;
        QTest::newRow("otra clave") << Trama("\"*ADM-CID\"0001L0#1234[" + CifraDC09(kClave256, cid)) << true;
        // Correct key and data but no timestamp is refused like a frame outside the window.
        QTest::newRow("sin hora") << Trama("\"*ADM-CID\"0001L0#1234[" + CifraDC09(kClave128, "#1234|1130 01 001]")) << true;
        // Ciphertext that is not hex, half an AES block (16 hex digits give 8 bytes) or empty is
        // dropped without any answer.
        QTest::newRow("no es hex") << Trama("\"*NULL\"0001L0#1234[" + QByteArray(32, 'G')) << false;
        QTest::newRow("medio bloque") << Trama("\"*NULL\"0001L0#1234[" + QByteArray(16, 'A')) << false;
        QTest::newRow("vacio") << Trama("\"*NULL\"0001L0#1234[") << false;
    }
    void cifradoIlegible() {
        QFETCH(QByteArray, trama);
        QFETCH(bool, responde);
        const Salida s = Recibe(trama, {{"1234", QByteArray::fromHex(kClave128)}});
        QCOMPARE(s.respuesta, responde ? Trama("\"NAK\"0000R0L0A0[]" + kHora) + '\r' : QByteArray());
        QVERIFY(s.v.eventos.isEmpty());
    }

    // The common SIA codes of each family reach the Contact ID code a monitoring station expects.
    void tablaSia_data() {
        // cid is the qualifier digit followed by the three-digit event code, for example "BR" →
        // "3130", which is restore 130. An empty value means no mapping.
        QTest::addColumn<QByteArray>("sia");
        QTest::addColumn<QString>("cid");
        const std::pair<const char*, const char*> filas[] = {
            {"BA", "1130"}, {"BR", "3130"}, {"BB", "1570"}, {"BU", "3570"}, {"FA", "1110"}, {"FR", "3110"},
            {"FT", "1373"}, {"FJ", "3373"}, {"PA", "1120"}, {"PR", "3120"}, {"HA", "1122"}, {"MA", "1100"},
            {"MR", "3100"}, {"TA", "1137"}, {"TR", "3137"}, {"AT", "1301"}, {"AR", "3301"}, {"YT", "1302"},
            {"YR", "3302"}, {"OP", "1401"}, {"CL", "3401"}, {"RP", "1602"}, {"RX", "1601"}, {"ZZ", ""},
            {"ba", ""}};
        for (const auto& [sia, cid] : filas)
            QTest::newRow(sia) << QByteArray(sia) << QString(cid);
    }
    void tablaSia() {
        QFETCH(QByteArray, sia);
        QFETCH(QString, cid);
        const auto r = CodigoSiaACid(sia);
        // Joins the optional pair's qualifier character and code so it can be compared with the
        // row string; an empty optional gives the empty string.
        QCOMPARE(r ? QString(QLatin1Char(r->first)) + QString::fromLatin1(r->second) : QString(), cid);
    }

    // The pure AES against the command line, both ways, every key size.
    void aesContraOpenssl() {
        // Thirty-two bytes, so exactly two blocks.
        const QByteArray claro = "0123456789abcdefFEDCBA9876543210";
        for (const QByteArray& k : {kClave128, kClave192, kClave256}) {
            // The primitives take raw key bytes, not hex text.
            const auto c = CifraAES(QByteArray::fromHex(k), claro);
            QVERIFY(c);
            QCOMPARE(*c, AesOpenssl(true, k, claro));
            // Decrypting the ciphertext must give back the original text; a failed decryption
            // becomes an empty array and fails the compare.
            QCOMPARE(DescifraAES(QByteArray::fromHex(k), *c).value_or(QByteArray()), claro);
        }
        // A 15-byte key is not an AES size and is refused.
        QVERIFY(!CifraAES(QByteArray(15, 'k'), claro));
        // Clear text that is not a whole number of 16-byte blocks is refused rather than padded.
        QVERIFY(!CifraAES(QByteArray::fromHex(kClave128), claro.chopped(1)));
    }
};

// The Q_OBJECT class is declared in this source, so its moc output is included here; the GUI-less
// main runs every slot.
QTEST_GUILESS_MAIN(TstDc09)
#include "tst_dc09.moc"
