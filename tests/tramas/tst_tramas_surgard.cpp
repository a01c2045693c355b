/*
 * Checks the Surgard frame builders byte for byte: Contact ID frames in the 23-byte and 29-byte
 * layouts, SIA frames, the heartbeat and the control characters. It also checks the helpers that
 * pick a Contact ID layout from the account length. Data-driven cases feed the builders malformed,
 * short, long and lowercase fields and compare whole frames or fixed slices, so any change in
 * padding, truncation or letter mapping shows up as a byte mismatch.
 */
#include <QtTest>

#include "tramas/TramasSurgard.h"

namespace {

QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

// Fixes receptor "01" and line "001", so each case varies only the account and, when given, the
// qualifier; the defaults are event 130, partition 01 and zone 005.
QByteArray Cid(const QString& cuenta, const QString& calificador = "1", const QString& evento = "130",
               const QString& particion = "01", const QString& zona = "005") {
    return TramaSurgardCID("01", "001", cuenta, calificador, evento, particion, zona);
}

}

class TstTramasSurgard : public QObject {
    Q_OBJECT
private slots:
    void ejemploCid() {
        // Written as raw bytes so that the terminating SG_DC4 is visible; the frame is 23 bytes
        // long.
        const QByteArray esperado = Hex("35 30 31 30 30 31 20 31 38 32 37 36 38 45 31 33 30 30 31 30 30 35 14");
        QCOMPARE(Cid("2768"), esperado);

        QByteArray restauracion = esperado;
        // Index 13 holds the qualifier letter, so a restore (qualifier 3) must differ from the
        // default frame only there; the byte set here is the one calificador_data expects for "3".
        restauracion[13] = 0x52;
        QCOMPARE(Cid("2768", "3"), restauracion);
    }

    void ejemploHeartbeat() {
        const QByteArray esperado = Hex("31 30 31 30 30 30 20 20 20 20 20 20 20 20 20 20 20 40 20 20 20 20 14");
        QCOMPARE(TramaSurgardHeartbeat("01"), esperado);
        // The second call shows the receptor number sitting right after the leading byte, with the
        // rest of the frame unchanged in length and layout.
        QCOMPARE(TramaSurgardHeartbeat("27"), QByteArray("127000           @    \x14"));
    }

    void constantes() {
        // Every frame built in these tests ends in SG_DC4, as campos and the literal frames in the
        // other cases check.
        QCOMPARE(SG_DC4, '\x14');
        QCOMPARE(SG_ACK, '\x06');
        QCOMPARE(SG_NAK, '\x15');
    }

    // Only "1"/"E" map to E, "3"/"R" to R and "6"/"P" to P. Lowercase letters, other digits, an
    // empty string and a value with a trailing blank all fall back to E, so the qualifier is
    // matched exactly, without trimming or case folding.
    void calificador_data() {
        QTest::addColumn<QString>("calificador");
        QTest::addColumn<char>("letra");
        QTest::newRow("1") << "1" << 'E';
        QTest::newRow("E") << "E" << 'E';
        QTest::newRow("3") << "3" << 'R';
        QTest::newRow("R") << "R" << 'R';
        QTest::newRow("6") << "6" << 'P';
        QTest::newRow("P") << "P" << 'P';
        QTest::newRow("7") << "7" << 'E';
        QTest::newRow("e") << "e" << 'E';
        QTest::newRow("r") << "r" << 'E';
        QTest::newRow("p") << "p" << 'E';
        QTest::newRow("vacio") << "" << 'E';
        QTest::newRow("3 con blanco") << "3 " << 'E';
    }
    void calificador() {
        QFETCH(QString, calificador);
        QFETCH(char, letra);
        const QByteArray t = Cid("2768", calificador);
        QCOMPARE(t.at(13), letra);
        // Apart from the qualifier, the frame must match the default one byte for byte, so the
        // qualifier never shifts or alters another field.
        QCOMPARE(t.left(13) + t.mid(14), Cid("2768").left(13) + Cid("2768").mid(14));
    }

    // Fields are forced to their width, so the frame is 23 bytes whatever they hold.
    void campos_data() {
        QTest::addColumn<QString>("cuenta");
        QTest::addColumn<QString>("evento");
        QTest::addColumn<QString>("particion");
        QTest::addColumn<QString>("zona");
        QTest::addColumn<QByteArray>("cuerpo");  // bytes 9 to 21, qualifier included
        // Each field keeps its rightmost characters and pads with leading '0': account 127681
        // becomes 7681, zone 1000 becomes 000, account 12 becomes 0012. Hex letters are uppercased
        // (b1f gives 0B1F) and any other character becomes '0' (12G4 gives 1204, zone K gives
        // 000).
        QTest::newRow("larga") << "127681" << "130" << "01" << "005" << QByteArray("7681E13001005");
        QTest::newRow("corta") << "12" << "130" << "01" << "005" << QByteArray("0012E13001005");
        QTest::newRow("vacia") << "" << "130" << "01" << "005" << QByteArray("0000E13001005");
        QTest::newRow("hex minuscula") << "b1f" << "e30" << "a" << "00c" << QByteArray("0B1FEE300A00C");
        QTest::newRow("otras letras") << "12G4" << "1Z0" << "x1" << "K" << QByteArray("1204E10001000");
        QTest::newRow("zona 1000") << "2768" << "130" << "01" << "1000" << QByteArray("2768E13001000");
        QTest::newRow("todo vacio") << "" << "" << "" << "" << QByteArray("0000E00000000");
        // The account is trimmed before truncation, so " 99999999 " gives 9999 rather than a blank
        // turned to zero; event 4000 keeps 000, partition 123 keeps 23 and zone 123456 keeps 456.
        QTest::newRow("largos") << " 99999999 " << "4000" << "123" << "123456" << QByteArray("9999E00023456");
    }
    void campos() {
        QFETCH(QString, cuenta);
        QFETCH(QString, evento);
        QFETCH(QString, particion);
        QFETCH(QString, zona);
        QFETCH(QByteArray, cuerpo);
        const QByteArray t = TramaSurgardCID("01", "001", cuenta, "1", evento, particion, zona);
        QCOMPARE(t.size(), 23);
        // The prefix depends only on receptor "01", line "001" and the layout marker, whatever the
        // fields hold.
        QCOMPARE(t.left(9), QByteArray("501001 18"));
        QCOMPARE(t.mid(9, 13), cuerpo);
        QCOMPARE(t.back(), SG_DC4);
    }

    void receptoraYLinea() {
        // Receptor and line are copied in as given, so 42 and 317 follow the leading byte.
        QCOMPARE(TramaSurgardCID("42", "317", "2768", "1", "130", "01", "005"), QByteArray("542317 182768E13001005\x14"));
    }

    // "SIA protocol 2": the block and the extended blocks exactly as they came.
    void sia_data() {
        QTest::addColumn<QString>("cuenta");
        QTest::addColumn<QByteArray>("bloque");
        QTest::addColumn<QByteArray>("extendidos");
        QTest::addColumn<QByteArray>("trama");
        // The account goes in unpadded after "[#", the block follows "|" verbatim, and the
        // extended blocks are appended after the closing bracket, just before SG_DC4.
        QTest::newRow("simple") << "1234" << QByteArray("Nri1/BA001") << QByteArray()
                                << QByteArray("S01001[#1234|Nri1/BA001]\x14");
        QTest::newRow("cuenta de 16 y texto") << "0123456789ABCDEF" << QByteArray("NBA154|AHALL PIR") << QByteArray()
                                              << QByteArray("S01001[#0123456789ABCDEF|NBA154|AHALL PIR]\x14");
        QTest::newRow("nombre y extendidos") << "AAA" << QByteArray("NBA155*\"HALL PIR\"NM") << QByteArray("[X12.5][Y-3.1]")
                                             << QByteArray("S01001[#AAA|NBA155*\"HALL PIR\"NM][X12.5][Y-3.1]\x14");
        QTest::newRow("zona 1234") << "1234" << QByteArray("Nri123/BA1234") << QByteArray()
                                   << QByteArray("S01001[#1234|Nri123/BA1234]\x14");
    }
    void sia() {
        QFETCH(QString, cuenta);
        QFETCH(QByteArray, bloque);
        QFETCH(QByteArray, extendidos);
        QFETCH(QByteArray, trama);
        QCOMPARE(TramaSurgardSIA("01", "001", cuenta, bloque, extendidos), trama);
    }

    // "Contact ID 58": 29 bytes, the account in 10.
    void cid58_data() {
        QTest::addColumn<QString>("cuenta");
        QTest::addColumn<QString>("calificador");
        QTest::addColumn<QByteArray>("trama");
        // The account is left-padded with zeros to 10 (12345 gives 0000012345) and hex letters are
        // uppercased. Qualifier mapping and the other widths match the 23-byte frame:
        // 1+2+3+3+10+1+3+2+3+1 = 29 bytes.
        QTest::newRow("cinco") << "12345" << "1" << QByteArray("Q01001 580000012345E13001005\x14");
        QTest::newRow("diez") << "0123456789" << "3" << QByteArray("Q01001 580123456789R13001005\x14");
        QTest::newRow("hex minuscula") << "abcdef1" << "6" << QByteArray("Q01001 58000ABCDEF1P13001005\x14");
    }
    void cid58() {
        QFETCH(QString, cuenta);
        QFETCH(QString, calificador);
        QFETCH(QByteArray, trama);
        const QByteArray t = TramaSurgardCID58("01", "001", cuenta, calificador, "130", "01", "005");
        QCOMPARE(t, trama);
        QCOMPARE(t.size(), 29);
    }

    void disposicion_data() {
        QTest::addColumn<QString>("cuenta");
        QTest::addColumn<bool>("recortar");
        QTest::addColumn<int>("disposicion");
        QTest::addColumn<bool>("sinDisposicion");
        // Up to 4 characters gives Cid18, and 5 to 10 give Cid58 unless recortar asks for the
        // trimmed 18 layout. 11 characters fit neither layout, so they fall to Cid18Recortada and
        // CuentaSinDisposicionCID reports it. Outer blanks and CR are ignored when counting.
        QTest::newRow("4") << "2768" << false << int(DisposicionCID::Cid18) << false;
        QTest::newRow("4 recortando") << "2768" << true << int(DisposicionCID::Cid18) << false;
        QTest::newRow("5") << "27681" << false << int(DisposicionCID::Cid58) << false;
        QTest::newRow("5 recortando") << "27681" << true << int(DisposicionCID::Cid18Recortada) << false;
        QTest::newRow("10") << "0123456789" << false << int(DisposicionCID::Cid58) << false;
        QTest::newRow("11") << "0123456789A" << false << int(DisposicionCID::Cid18Recortada) << true;
        QTest::newRow("4 con blancos") << " 2768\r" << false << int(DisposicionCID::Cid18) << false;
    }
    void disposicion() {
        QFETCH(QString, cuenta);
        QFETCH(bool, recortar);
        QFETCH(int, disposicion);
        QFETCH(bool, sinDisposicion);
        QCOMPARE(int(EligeDisposicionCID(cuenta, recortar)), disposicion);
        QCOMPARE(CuentaSinDisposicionCID(cuenta), sinDisposicion);
    }

    void cuentaLarga_data() {
        QTest::addColumn<QString>("cuenta");
        QTest::addColumn<bool>("larga");
        // An account is long when it has more than 4 characters once outer whitespace is dropped;
        // an interior blank still counts, so "27 68" is long.
        QTest::newRow("vacia") << "" << false;
        QTest::newRow("corta") << "12" << false;
        QTest::newRow("cuatro") << "2768" << false;
        QTest::newRow("cinco") << "27681" << true;
        QTest::newRow("cuatro con blancos") << "  2768\t\r" << false;
        QTest::newRow("hueco interior") << "27 68" << true;
    }
    void cuentaLarga() {
        QFETCH(QString, cuenta);
        QFETCH(bool, larga);
        QCOMPARE(CuentaLarga(cuenta), larga);
    }
};

// No widgets are involved, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TstTramasSurgard)
#include "tst_tramas_surgard.moc"
