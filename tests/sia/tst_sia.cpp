/*
 * Unit tests for the SIA receiver functions: the CRC, reading and checking whole frames, building
 * the ACK, one-line summaries, and finding and formatting MAC addresses. Trama builds a framed
 * message from a body, so each data row gives only the body and the parse it expects. ConCrc then
 * damages the CRC field of a built frame. The trama test runs ValidaSIA on every row and, for
 * accepted frames, also checks that AckSIA of that parse equals a frame built the same way.
 * CrcArcLento is a reference without a table, and Calcu_crc_16 is checked against it.
 */
#include <QtTest>

#include "sia/Sia.h"

namespace {

// A frame as a communicator sends it, without the CR: LF, CRC, "0", length, body.
QByteArray Trama(const QByteArray& cuerpo) {
    // For the 18-byte body "\"ACK\"0001L0#1234[]" the length is written "012", so the header after
    // the CRC reads "0012". The header adds 9 bytes to every body: LF, four CRC digits, '0' and
    // three length digits.
    return '\n' + CRC16(cuerpo).toLatin1() + '0'
        + QByteArray::number(cuerpo.size(), 16).toUpper().rightJustified(3, '0') + cuerpo;
}

// Overwrites only the four CRC characters after the LF at index 0, leaving the length and body as
// they were, so a row can carry a wrong or lower-case CRC.
QByteArray ConCrc(QByteArray trama, const QByteArray& crc) {
    return trama.replace(1, 4, crc);
}

// Bit by bit, independent of the table.
quint16 CrcArcLento(QByteArrayView s) {
    // Starts from zero and XORs each byte into the low bits, then shifts right eight times, XORing
    // 0xA001 whenever the bit shifted out was 1.
    quint16 c = 0;
    for (char ch : s) {
        c ^= uchar(ch);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? quint16((c >> 1) ^ 0xA001) : quint16(c >> 1);
    }
    return c;
}

// A full event body: 54 bytes up to the MAC block's closing bracket and 74 with the time stamp, so
// its frame is 83 bytes.
const QByteArray kEvento = "\"ADM-CID\"0001L0#1234[#1234|1130 01 001][M001A2B3C4D5E]_15:44:35,01-12-2024";
// A 36-byte poll body, giving a 45-byte frame; the "poll 44" row is this body with one digit
// removed.
const QByteArray kPoll = "\"NULL\"0001L0#1234[#1234|1602 00 000]";
// The colon-separated upper-case form that the MAC digits "001A2B3C4D5E" in the bodies must come
// out as.
const QByteArray kMac = "00:1A:2B:3C:4D:5E";

}  // namespace

class TstSia : public QObject {
    Q_OBJECT
private slots:
    // The rows cover the check string, empty input (which must leave the zero start value as it
    // is) and the body of the ACK that ackEjemplo expects.
    void crc_data() {
        QTest::addColumn<QByteArray>("texto");
        QTest::addColumn<int>("esperado");
        QTest::newRow("check value") << QByteArray("123456789") << 0xBB3D;
        QTest::newRow("vacio") << QByteArray() << 0;
        QTest::newRow("ack 0001 1234") << QByteArray("\"ACK\"0001L0#1234[]") << 0x1BC1;
    }
    // Checks both the number and its text, which is four upper-case hex digits padded with zeros,
    // e.g. 0x1BC1 gives "1BC1".
    void crc() {
        QFETCH(QByteArray, texto);
        QFETCH(int, esperado);
        QCOMPARE(Calcu_crc_16(0, texto), quint16(esperado));
        QCOMPARE(CRC16(texto), QString::number(esperado, 16).toUpper().rightJustified(4, '0'));
    }

    // Each single byte value, and then all 256 in order, must match the bit-by-bit reference.
    void crcTablaContraBitABit() {
        QByteArray todos;
        for (int b = 0; b < 256; ++b) {
            const QByteArray uno(1, char(b));
            QCOMPARE(Calcu_crc_16(0, uno), CrcArcLento(uno));
            todos += char(b);
        }
        QCOMPARE(Calcu_crc_16(0, todos), CrcArcLento(todos));
        // A start value continues an earlier run.
        QCOMPARE(Calcu_crc_16(Calcu_crc_16(0, "1234"), "56789"), quint16(0xBB3D));
    }

    // validacrc is given a whole frame but must return the CRC of the body alone, so it has to
    // skip the LF and the 8-character header and start at the opening quote.
    void validacrcEmpiezaEnLaComilla() {
        const QByteArray t = Trama(kEvento);
        QCOMPARE(validacrc(t), Calcu_crc_16(0, kEvento));
    }

    // The expected frame spells out Trama's layout: LF, CRC "1BC1", '0', length "012" for the
    // 18-byte body, the body, then a closing CR.
    void ackEjemplo() {
        ResultadoSIA r;
        r.SEQ = "0001";
        r.Lpref = "L0";
        r.acct = "1234";
        QCOMPARE(AckSIA(r), QByteArray("\n" "1BC1" "0012" "\"ACK\"0001L0#1234[]" "\r"));
    }

    // The columns give the expected parse. Rejected rows expect every text to be empty, and cid
    // holds the qualifier, event code, partition and zone joined by spaces.
    void trama_data() {
        QTest::addColumn<QByteArray>("trama");
        QTest::addColumn<bool>("aceptada");
        QTest::addColumn<bool>("pooll");
        QTest::addColumn<QString>("cuenta");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("seq");
        QTest::addColumn<QString>("cid");

        QTest::newRow("poll 45") << Trama(kPoll) << true << true << "1234" << "" << "0001" << "";
        QTest::newRow("poll con mac") << Trama(kPoll + "[M001A2B3C4D5E]_15:44:35,01-12-2024") << true << true
                                      << "1234" << QString(kMac) << "0001" << "";
        // A poll takes its account and sequence from the header ("9A0F", "0733"), not from the
        // "#1234" inside its data block.
        QTest::newRow("poll cuenta y secuencia") << Trama("\"NULL\"0733L3#9A0F[#1234|1602 00 000]") << true
                                                 << true << "9A0F" << "" << "0733" << "";
        // An empty data block is rejected even when a time stamp follows.
        QTest::newRow("poll bloque vacio") << Trama("\"NULL\"0001L0#1234[]_15:44:35,01-12-2024") << false
                                           << false << "" << "" << "" << "";
        QTest::newRow("poll 44") << Trama("\"NULL\"0001L0#1234[#1234|1602 00 00]") << false << false << ""
                                 << "" << "" << "";

        // "1130 01 001" splits into qualifier "1", code "130", partition "01" and zone "001".
        QTest::newRow("evento") << Trama(kEvento) << true << false << "1234" << QString(kMac) << "0001"
                                << "1 130 01 001";
        // The rows are named by frame length: 58 body bytes plus the 9-byte header make 67. Both
        // rows keep the whole MAC block and cut only the time stamp, so only the length decides
        // between rejecting 67 and accepting 68.
        QTest::newRow("evento 67") << Trama(kEvento.left(58)) << false << false << "" << "" << "" << "";
        QTest::newRow("evento 68") << Trama(kEvento.left(59)) << true << false << "1234" << QString(kMac)
                                   << "0001" << "1 130 01 001";
        QTest::newRow("evento sin mac") << Trama("\"ADM-CID\"0001L0#1234[#1234|1130 01 001]_15:44:35,01-12-2024")
                                        << true << false << "1234" << "" << "0001" << "1 130 01 001";
        // The MAC block is still found when it comes after the time stamp.
        QTest::newRow("evento mac mas adelante")
            << Trama("\"ADM-CID\"0001L0#1234[#1234|1130 01 001]_15:44:35,01-12-2024[M001A2B3C4D5E]") << true
            << false << "1234" << QString(kMac) << "0001" << "1 130 01 001";
        // Lower-case hex in the MAC block is accepted and returned in upper case.
        QTest::newRow("evento mac minusculas")
            << Trama("\"ADM-CID\"0001L0#1234[#1234|1130 01 001][M001a2b3c4d5e]_15:44:35,01-12-2024") << true
            << false << "1234" << QString(kMac) << "0001" << "1 130 01 001";
        // For events the account comes from the data block ("1234"), not from the header ("9999"),
        // while the sequence "0042" still comes from the header. Lpref stays "L0" even though the
        // header says "L3".
        QTest::newRow("cuenta de cabecera distinta")
            << Trama("\"ADM-CID\"0042L3#9999[#1234|3401 02 015][M001A2B3C4D5E]_15:44:35,01-12-2024") << true
            << false << "1234" << QString(kMac) << "0042" << "3 401 02 015";
        // A '*' after the opening quote makes the frame rejected.
        QTest::newRow("cifrada") << Trama("\"*ADM-CID\"0001L0#1234[#1234|1130 01 001][M001A2B3C4D5E]_15:44:35")
                                 << false << false << "" << "" << "" << "";
        // An extra "R1" before "L0" in the header makes the frame rejected.
        QTest::newRow("numero de receptora")
            << Trama("\"ADM-CID\"0001R1L0#1234[#1234|1130 01 001][M001A2B3C4D5E]_15:44:35,01-12-2024") << false
            << false << "" << "" << "" << "";

        const QByteArray buena = Trama(kEvento);
        // The lower-case CRC names the same value yet is rejected; crcMinusculasTieneLetras makes
        // sure this frame really differs from the good one.
        QTest::newRow("crc minusculas") << ConCrc(buena, buena.mid(1, 4).toLower()) << false << false << ""
                                        << "" << "" << "";
        // One above the true CRC, written in the same four upper-case digits, so only the value is
        // wrong.
        QTest::newRow("crc mas uno") << ConCrc(buena, QByteArray::number(quint16(validacrc(buena) + 1), 16).toUpper().rightJustified(4, '0'))
                                     << false << false << "" << "" << "" << "";
        // Overwrites the '0' and the three length digits (indexes 5 to 8) with "0FFF". The row
        // still expects acceptance, so the length field is not compared with the body.
        QByteArray longitudMala = buena;
        longitudMala.replace(5, 4, "0FFF");
        QTest::newRow("longitud erronea") << longitudMala << true << false << "1234" << QString(kMac) << "0001"
                                          << "1 130 01 001";
        // Empty input and a lone LF must both be rejected with every field left empty.
        QTest::newRow("vacia") << QByteArray() << false << false << "" << "" << "" << "";
        QTest::newRow("solo lf") << QByteArray("\n") << false << false << "" << "" << "" << "";
    }
    void trama() {
        QFETCH(QByteArray, trama);
        QFETCH(bool, aceptada);
        QFETCH(bool, pooll);
        QFETCH(QString, cuenta);
        QFETCH(QString, mac);
        QFETCH(QString, seq);
        QFETCH(QString, cid);

        const ResultadoSIA r = ValidaSIA(trama);
        QCOMPARE(r.evento_ok, aceptada);
        QCOMPARE(r.pooll, pooll);
        QCOMPARE(r.UltimaCuenta, cuenta);
        QCOMPARE(r.UltimaMac, mac);
        QCOMPARE(r.SEQ, seq);
        // acct must equal UltimaCuenta in every row, accepted or not.
        QCOMPARE(r.acct, cuenta);
        // Lpref is "L0" for every accepted frame, whatever follows the L in the header, and empty
        // otherwise.
        QCOMPARE(r.Lpref, aceptada ? QString("L0") : QString());
        const QString evento =
            r.Calificador + ' ' + r.CodEvento + ' ' + r.Particion + ' ' + r.Zona;
        QCOMPARE(evento.trimmed(), cid);
        // Cuenta is filled only when an event code was read, so polls leave it empty even though
        // UltimaCuenta is set.
        QCOMPARE(r.Cuenta, cid.isEmpty() ? QString() : cuenta);
        if (aceptada)
            QCOMPARE(AckSIA(r), Trama(("\"ACK\"" + seq + "L0#" + cuenta + "[]").toLatin1()) + '\r');
    }

    void crcMinusculasTieneLetras() {
        // Otherwise the lower-case row above would prove nothing.
        const QByteArray crc = Trama(kEvento).mid(1, 4);
        QVERIFY(crc != crc.toLower());
    }

    // The summary is "ADM-CID " followed by the data block with "#" dropped and "|" turned into a
    // space, then a space and the bracketed MAC block. A poll gives "Pool " followed by only the
    // MAC block. A part without its closing bracket comes out empty.
    void resumen_data() {
        QTest::addColumn<QByteArray>("trama");
        QTest::addColumn<bool>("esPool");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("evento") << Trama(kEvento) << false << "ADM-CID 1234 1130 01 001 [M001A2B3C4D5E]";
        QTest::newRow("evento sin mac") << Trama("\"ADM-CID\"0001L0#1234[#1234|1130 01 001]_15:44:35,01-12-2024")
                                        << false << "ADM-CID 1234 1130 01 001 ";
        // These inputs have no header or type text, so the leading word comes from esPool and not
        // from the frame.
        QTest::newRow("mac sin cierre") << QByteArray("\n[#1234|1130 01 001][M001A2B") << false
                                        << "ADM-CID 1234 1130 01 001 ";
        QTest::newRow("datos sin cierre") << QByteArray("\n[#1234|1130") << false << "ADM-CID  ";
        QTest::newRow("pool con mac") << Trama(kPoll + "[M001A2B3C4D5E]_15:44:35,01-12-2024") << true
                                      << "Pool [M001A2B3C4D5E]";
        QTest::newRow("pool sin mac") << Trama(kPoll) << true << "Pool ";
    }
    void resumen() {
        QFETCH(QByteArray, trama);
        QFETCH(bool, esPool);
        QFETCH(QString, esperado);
        QCOMPARE(ResumenSIA(trama, esPool), esperado);
    }

    // The separators -, :, space, '.' and '_' are dropped, and exactly 12 hex digits must remain;
    // otherwise there is no value.
    void formatearMac_data() {
        QTest::addColumn<QString>("entrada");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("mayusculas") << "001A2B3C4D5E" << QString(kMac);
        QTest::newRow("minusculas") << "001a2b3c4d5e" << QString(kMac);
        QTest::newRow("separadores") << "00-1a:2B 3c.4D_5e" << QString(kMac);
        QTest::newRow("11") << "001A2B3C4D5" << "";
        QTest::newRow("13") << "001A2B3C4D5E6" << "";
        QTest::newRow("letra no hex") << "001A2B3C4D5G" << "";
        // A Latin-1 letter outside ASCII counts as a non-hex character.
        QTest::newRow("latin1") << QString::fromLatin1("001A2B3C4D5\xC9") << "";
        QTest::newRow("vacia") << "" << "";
    }
    void formatearMac() {
        QFETCH(QString, entrada);
        QFETCH(QString, esperado);
        // An empty expected string means no value must be returned.
        const std::optional<QString> r = FormatearMAC(entrada);
        QCOMPARE(r.has_value(), !esperado.isEmpty());
        QCOMPARE(r.value_or(QString()), esperado);
    }

    // A MAC is taken only from a block opened by "[M" and only when all 12 digits are there.
    void extraeMac_data() {
        QTest::addColumn<QByteArray>("trama");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("bloque") << QByteArray("x[M001A2B3C4D5E]y") << QString(kMac);
        QTest::newRow("sin bloque") << QByteArray("x[001A2B3C4D5E]y") << "";
        QTest::newRow("corto al final") << QByteArray("x[M001A2B3C4D5") << "";
        // Only the first "[M" block is examined: its invalid "xyz" gives an empty result even
        // though a valid block follows.
        QTest::newRow("solo el primero") << QByteArray("[Mxyz][M001A2B3C4D5E]") << "";
    }
    void extraeMac() {
        QFETCH(QByteArray, trama);
        QFETCH(QString, esperado);
        QCOMPARE(ExtraeMacSIA(trama), esperado);
    }
};

QTEST_GUILESS_MAIN(TstSia)
#include "tst_sia.moc"
