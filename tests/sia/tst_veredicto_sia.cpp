/*
 * Tests VeredictoSIA, which takes one SIA DC-09 frame with its last byte dropped (every frame here
 * goes through chopped(1)) and a ContextoTrama, and returns a Veredicto. The Veredicto carries the
 * outcome, the answer bytes, the stored events, the log lines, a fingerprint (huella) and the
 * message for an event that could not be saved. Fija builds the fixed layout with a MAC block and
 * a time stamp, Cifrada builds encrypted frames, and ConClaves builds a context whose key lookup
 * knows two accounts. Each context pins the clock to kAhora, so the time window checks give the
 * same result on every run. Tipo folds the outcome into a short string, so each data row can name
 * the result it expects.
 */
#include <QtTest>

#include "CifradoPrueba.h"
#include "TramasPrueba.h"
#include "sia/VeredictoSIA.h"

namespace {
// 15:44:35 local on 2024-01-12 in the tests' time zone; frames carry the same moment in UTC.
const QDateTime kAhora = QDateTime(QDate(2024, 1, 12), QTime(15, 44, 35), Qt::UTC).toLocalTime();

// Builds the SIA time stamp from the fixed UTC moment shifted by `segundos`. For example,
// Hora(-41) gives "_15:43:54,01-12-2024", 41 s before kAhora.
QByteArray Hora(qint64 segundos) {
    return QDateTime(QDate(2024, 1, 12), QTime(15, 44, 35), Qt::UTC)
        .addSecs(segundos)
        .toString("'_'HH:mm:ss,MM-dd-yyyy")
        .toLatin1();
}

// A fixed-layout event: data block of 17, MAC block, time stamp.
QByteArray Fija(const QByteArray& bloque, qint64 atraso = 0, const QByteArray& cabecera = "1234") {
    // Hora(-atraso) puts a positive delay in the past. Rows with 40 and 41 s of delay land just
    // inside and just outside the time window.
    return TramaSIA("\"ADM-CID\"0001L0#" + cabecera + "[" + bloque + "][M001A2B3C4D5E]" + Hora(-atraso)).chopped(1);
}

// The hex keys ConClaves gives accounts 1234 and 5678. Cifrada passes the hex form to AesOpenssl
// as is, while ConClaves turns it into raw bytes for the verdict.
const QByteArray kClave1234 = "000102030405060708090A0B0C0D0E0F";
const QByteArray kClave5678 = "2B7E151628AED2A6ABF7158809CF4F3C";

// An encrypted frame under header account `cuenta`, its text after the pad.
QByteArray Cifrada(const QByteArray& id, const QByteArray& seq, const QByteArray& cuenta, const QByteArray& texto,
                   const QByteArray& clave = kClave1234, char pad = 'x') {
    // Pads the clear text to a whole number of 16-byte blocks. The pad has 16 - (n+1)%16 bytes, so
    // it is never empty. For the 38-byte text the tests use ("#1234|1130 01 001]" plus a 20-byte
    // stamp), 39 % 16 = 7 gives 9 pad bytes, for 9 + 1 + 38 = 48.
    const QByteArray claro = QByteArray(16 - (texto.size() + 1) % 16, pad) + '|' + texto;
    // The '*' before the id marks the frame as encrypted. No closing ']' is added, because the
    // text carries its own ']' and time stamp inside the cipher.
    return TramaSIA("\"*" + id + "\"" + seq + "L0#" + cuenta + "[" + AesOpenssl(true, clave, claro).toHex().toUpper())
        .chopped(1);
}

// Frame number 7 shows up as "[7]" in the log lines. Accounts other than 1234 and 5678 get an
// empty key, and the rows for 1111, 2222 and 9999 treat that as an account with no key.
ContextoTrama ConClaves(bool soloCifrado = false) {
    ContextoTrama c;
    c.numero = 7;
    c.ahora = kAhora;
    c.ip = "10.0.0.9";
    c.soloCifrado = soloCifrado;
    c.clave = [](const QByteArray& cuenta) {
        return QByteArray::fromHex(cuenta == "1234" ? kClave1234 : cuenta == "5678" ? kClave5678 : QByteArray());
    };
    return c;
}

// Rechazada is split by its answer: NAK stays NAK, and any other answer is reported as DUH.
QString Tipo(const Veredicto& v) {
    switch (v.tipo) {
    case Veredicto::Tipo::FueraDeProtocolo: return "fuera";
    case Veredicto::Tipo::Rechazada: return v.respuesta == Respuesta::NAK ? "NAK" : "DUH";
    case Veredicto::Tipo::Aceptada: return "ACK";
    }
    // Reached only for a type outside the switch; the empty string then fails every comparison.
    return {};
}
}  // namespace

// The SIA decision: the fixed layout answers byte for byte, but only what the standard grammar
// would accept too; anything else is the grammar's to answer or refuse.
class TstVeredictoSIA : public QObject {
    Q_OBJECT
private slots:
    // ventana turns on the time window check. The rows show that 40 s of delay passes, 41 s gets a
    // NAK, and 5 hours passes only with the window off. Malformed fields inside the block get DUH,
    // while a bad sequence or a bad poll header is out of protocol with no answer.
    void fijaConLasMismasRevisiones_data() {
        QTest::addColumn<QByteArray>("trama");
        QTest::addColumn<bool>("ventana");
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("evento");

        QTest::newRow("evento") << Fija("#1234|1130 01 001") << true << "ACK" << "1234 1 130 01 001";
        QTest::newRow("hex en el Contact ID") << Fija("#12AB|1E3A 0F 01C") << false << "ACK" << "12AB 1 E3A 0F 01C";
        QTest::newRow("5 horas de atraso sin ventana") << Fija("#1234|1130 01 001", 5 * 3600) << false << "ACK"
                                                       << "1234 1 130 01 001";
        QTest::newRow("5 horas de atraso con ventana") << Fija("#1234|1130 01 001", 5 * 3600) << true << "NAK" << "";
        QTest::newRow("41 s de atraso con ventana") << Fija("#1234|1130 01 001", 41) << true << "NAK" << "";
        QTest::newRow("40 s de atraso con ventana") << Fija("#1234|1130 01 001", 40) << true << "ACK"
                                                    << "1234 1 130 01 001";
        QTest::newRow("calificador no digito") << Fija("#1234|E130 01 001") << false << "DUH" << "";
        QTest::newRow("codigo no hex") << Fija("#1234|113G 01 001") << false << "DUH" << "";
        QTest::newRow("zona con blanco") << Fija("#1234|1130 01 0 1") << false << "DUH" << "";
        // Puts control bytes in every field so the test can check that no log line of a refusal
        // carries a character below 32.
        QTest::newRow("controles en la cuenta") << Fija("#\x1bZ\x7f!|Q$%& ?? *!@") << false << "DUH" << "";
        QTest::newRow("cuenta de datos no hex") << Fija("#12G4|1130 01 001") << false << "DUH" << "";
        QTest::newRow("secuencia no numerica")
            << TramaSIA("\"ADM-CID\"00A1L0#1234[#1234|1130 01 001][M001A2B3C4D5E]" + Hora(0)).chopped(1) << false
            << "fuera" << "";
        QTest::newRow("poll cuenta no hex")
            << TramaSIA("\"NULL\"0001L0#12Z4[#1234|1602 00 000][M001A2B3C4D5E]").chopped(1) << false << "fuera"
            << "";
        QTest::newRow("poll") << PollSIA().chopped(1) << true << "ACK" << "";
    }
    void fijaConLasMismasRevisiones() {
        QFETCH(QByteArray, trama);
        QFETCH(bool, ventana);
        QFETCH(QString, tipo);
        QFETCH(QString, evento);
        // Built by hand, without ConClaves, so the fixed-layout checks run apart from any account
        // key.
        ContextoTrama c;
        c.numero = 7;
        c.ahora = kAhora;
        c.ip = "10.0.0.9";
        c.ventanaSIA = ventana;
        const Veredicto v = VeredictoSIA(trama, c);
        QCOMPARE(Tipo(v), tipo);
        // An accepted event stores exactly one event; polls, refusals and frames out of protocol
        // store none.
        QCOMPARE(v.eventos.size(), evento.isEmpty() ? 0 : 1);
        if (!evento.isEmpty()) {
            const Evento& e = v.eventos.first();
            // Joins the five Contact ID fields with spaces. For example, "#1234|1130 01 001" reads
            // as account 1234, qualifier 1, code 130, partition 01 and zone 001.
            QCOMPARE(QStringList({e.Cuenta, e.Calificador, e.CodEvento, e.Particion, e.Zona}).join(' '), evento);
            QCOMPARE(e.Protocolo, QString("SIA"));
            // The serial is the twelve hex digits of the M block with a colon after every two, so
            // M001A2B3C4D5E gives 00:1A:2B:3C:4D:5E.
            QCOMPARE(e.Serie, QString("00:1A:2B:3C:4D:5E"));
            QCOMPARE(e.IP, QString("10.0.0.9"));
            QCOMPARE(e.Trama, QString::fromLatin1(trama));
            // The fixed layout's own answer, byte for byte.
            QCOMPARE(v.bytes, AckEsperado("0001", e.Cuenta.toLatin1()));
            QCOMPARE(v.identidad.Cuenta, e.Cuenta);
            QCOMPARE(v.identidad.Mac, QString("00:1A:2B:3C:4D:5E"));
            // The "[7]" tag comes from ContextoTrama::numero.
            QVERIFY(v.lineas.first().startsWith("[7] ADM-CID "));
            QVERIFY(v.noGuardado.startsWith("Evento SIA NO confirmado al equipo (no se pudo guardar en la cola): "));
        }
        // A frame out of protocol gets no bytes back, only the reason.
        if (tipo == "fuera") {
            QVERIFY(v.bytes.isEmpty());
            QCOMPARE(v.motivo, QString("mensaje SIA DC-09 no válido"));
        }
        if (tipo == "NAK" || tipo == "DUH") {
            // mid(9) skips the LF, the four-digit CRC and the four-digit length at the head of the
            // answer, leaving the quoted answer type.
            QVERIFY(v.bytes.mid(9).startsWith("\"" + tipo.toLatin1() + "\""));
            QVERIFY(v.lineas.first().startsWith("[7] SIA DC-09 respondido " + tipo + " ("));
            // Every log line of a refusal must be printable, even when the frame carried control
            // bytes.
            for (const QString& l : v.lineas)
                for (QChar ch : l)
                    QVERIFY(ch.unicode() >= 32);
        }
    }

    // A key means the account must encrypt, in either grammar; a key proves its own account only.
    void claveExigeCifrado_data() {
        // A key on either the header account or the data account forces encryption. The rows show
        // that the fixed layout answers under the data account (1234 in the third row), while the
        // standard grammar answers under the header account. A data account in an encrypted frame
        // must either have its own key or no key at all for it to be accepted.
        QTest::addColumn<QByteArray>("trama");
        QTest::addColumn<bool>("soloCifrado");
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("cuenta");  // of the stored event
        QTest::addColumn<QByteArray>("inicio"); // of the answer, after LF, CRC and length

        // Sequence 0003 and line L1 are echoed in every answer to these rows.
        const QByteArray estandar = "\"ADM-CID\"0003L1#";
        QTest::newRow("fija con clave") << Fija("#1234|1130 01 001") << false << "DUH" << ""
                                        << QByteArray("\"DUH\"0001L0#1234[]");
        QTest::newRow("fija, clave en la cabecera") << Fija("#1111|1130 01 001") << false << "DUH" << ""
                                                    << QByteArray("\"DUH\"0001L0#1111[]");
        QTest::newRow("fija, clave en los datos")
            << TramaSIA("\"ADM-CID\"0001L0#1111[#1234|1130 01 001][M001A2B3C4D5E]" + Hora(0)).chopped(1) << false
            << "DUH" << "" << QByteArray("\"DUH\"0001L0#1234[]");
        QTest::newRow("poll fijo con clave") << PollSIA("0009", "1234").chopped(1) << false << "DUH" << ""
                                             << QByteArray("\"DUH\"0009L0#1234[]");
        QTest::newRow("estandar con clave") << TramaSIA(estandar + "1234[#1234|1130 01 001]").chopped(1) << false << "DUH"
                                            << "" << QByteArray("\"DUH\"0003L1#1234[]");
        QTest::newRow("estandar, datos con clave") << TramaSIA(estandar + "1111[#5678|1130 01 001]").chopped(1) << false
                                                   << "DUH" << "" << QByteArray("\"DUH\"0003L1#1111[]");
        // A poll header with no line prefix is answered with "L0".
        QTest::newRow("poll estandar con clave") << TramaSIA("\"NULL\"0004#1234[]").chopped(1) << false << "DUH" << ""
                                                 << QByteArray("\"DUH\"0004L0#1234[]");
        QTest::newRow("sin clave") << TramaSIA(estandar + "1111[#1111|1130 01 001]").chopped(1) << false << "ACK"
                                   << "1111" << QByteArray("\"ACK\"0003L1#1111[]");
        QTest::newRow("fija sin clave") << Fija("#2222|1130 01 001", 0, "2222") << false << "ACK"
                                        << "2222" << QByteArray("\"ACK\"0001L0#2222[]");
        // soloCifrado refuses plain frames even from accounts with no key.
        QTest::newRow("sin clave, solo cifrado") << TramaSIA(estandar + "1111[#1111|1130 01 001]").chopped(1) << true
                                                 << "DUH" << "" << QByteArray("\"DUH\"0003L1#1111[]");
        QTest::newRow("fija, solo cifrado") << Fija("#2222|1130 01 001", 0, "2222") << true << "DUH"
                                            << "" << QByteArray("\"DUH\"0001L0#2222[]");
        // Encrypted answers start with "*ACK" or "*DUH" and go on encrypted after '['.
        QTest::newRow("cifrada") << Cifrada("ADM-CID", "0005", "1234", "#1234|1130 01 001]" + Hora(0)) << true << "ACK"
                                 << "1234" << QByteArray("\"*ACK\"0005L0#1234[");
        QTest::newRow("cifrada, datos sin clave") << Cifrada("ADM-CID", "0006", "1234", "#9999|1130 01 001]" + Hora(0))
                                                  << false << "DUH" << "" << QByteArray("\"*DUH\"0006L0#1234[");
        QTest::newRow("cifrada, datos con su clave")
            << Cifrada("ADM-CID", "0007", "1234", "#5678|1130 01 001]" + Hora(0)) << false << "ACK" << "5678"
            << QByteArray("\"*ACK\"0007L0#1234[");
    }
    void claveExigeCifrado() {
        QFETCH(QByteArray, trama);
        QFETCH(bool, soloCifrado);
        QFETCH(QString, tipo);
        QFETCH(QString, cuenta);
        QFETCH(QByteArray, inicio);
        // ConClaves gives keys to 1234 and 5678 only.
        const Veredicto v = VeredictoSIA(trama, ConClaves(soloCifrado));
        QCOMPARE(Tipo(v), tipo);
        // Only the head of the answer after its 9 leading bytes is compared; the encrypted tail is
        // not checked.
        QCOMPARE(v.bytes.mid(9, inicio.size()), inicio);
        QCOMPARE(v.eventos.size(), cuenta.isEmpty() ? 0 : 1);
        if (!cuenta.isEmpty())
            QCOMPARE(v.eventos.first().Cuenta, cuenta);
        if (tipo == "DUH")
            QVERIFY2(v.lineas.first().startsWith("[7] SIA DC-09 respondido DUH ("), qPrintable(v.lineas.first()));
    }

    // A frame sent again (new pad, new time stamp, either grammar) is the same frame; another
    // sequence, line or data block is another.
    void huellaDeLaTrama() {
        // Checks that the fingerprint ignores pad and time stamp, and that it covers the sequence,
        // the line, the data block and whether the frame came encrypted.
        const ContextoTrama c = ConClaves();
        const QByteArray datos = "#1234|1130 01 001]";
        const QByteArray cifrada = VeredictoSIA(Cifrada("ADM-CID", "0005", "1234", datos + Hora(0)), c).huella;
        QVERIFY(!cifrada.isEmpty());
        // A new pad byte ('Q') and a stamp 10 s earlier still give the same fingerprint.
        QCOMPARE(VeredictoSIA(Cifrada("ADM-CID", "0005", "1234", datos + Hora(-10), kClave1234, 'Q'), c).huella, cifrada);
        QVERIFY(VeredictoSIA(Cifrada("ADM-CID", "0006", "1234", datos + Hora(0)), c).huella != cifrada);
        QVERIFY(VeredictoSIA(Cifrada("ADM-CID", "0005", "1234", "#1234|1130 01 002]" + Hora(0)), c).huella != cifrada);
        // A plain copy is not a replay of the encrypted frame.
        QVERIFY(VeredictoSIA(TramaSIA("\"ADM-CID\"0005L0#1234[#1234|1130 01 001]").chopped(1), {}).huella != cifrada);

        ContextoTrama plano = c;
        // With no key lookup, plain frames for 1234 are not refused, so both grammars can be
        // fingerprinted.
        plano.clave = nullptr;
        const QByteArray fija = VeredictoSIA(Fija("#1234|1130 01 001"), plano).huella;
        QVERIFY(!fija.isEmpty());
        // The fixed layout and the standard grammar (here for a frame too short for the layout) agree.
        QCOMPARE(VeredictoSIA(TramaSIA("\"ADM-CID\"0001L0#1234[#1234|1130 01 001]").chopped(1), plano).huella, fija);
        // Only the line prefix differs from the frame above (L1 instead of L0), and the
        // fingerprint changes.
        QVERIFY(VeredictoSIA(TramaSIA("\"ADM-CID\"0001L1#1234[#1234|1130 01 001]").chopped(1), plano).huella != fija);
    }

    // What follows the data block of a fixed-layout frame is held to the standard grammar.
    void colaDeLaFija_data() {
        // The MAC and stamp, or extended blocks, are accepted after the fixed data block. Control
        // bytes, or anything after the stamp, put the frame out of protocol.
        QTest::addColumn<QByteArray>("cola");
        QTest::addColumn<QString>("tipo");
        QTest::newRow("mac y hora") << "[M001A2B3C4D5E]" + Hora(0) << "ACK";
        QTest::newRow("bloques extendidos") << QByteArray("[M001A2B3C4D5E][X123][Y456]") << "ACK";
        QTest::newRow("controles") << QByteArray("[M001A2B3C4D5E]\x1b[2J\x9b\x07\x07") << "fuera";
        QTest::newRow("basura tras la hora") << "[M001A2B3C4D5E]" + Hora(0) + "zz" << "fuera";
    }
    void colaDeLaFija() {
        QFETCH(QByteArray, cola);
        QFETCH(QString, tipo);
        ContextoTrama c;
        c.ahora = kAhora;
        QCOMPARE(Tipo(VeredictoSIA(TramaSIA("\"ADM-CID\"0001L0#1234[#1234|1130 01 001]" + cola).chopped(1), c)), tipo);
    }

    // A SIA data block becomes the events the monitoring software gets: as SIA pieces, or with
    // the Contact ID form of the events that have one; never refused, never cut.
    void eventosSia_data() {
        // Each row lists the events expected in order. A CID event reads "account qualifier code
        // partition zone"; a SIA piece reads "account S data", followed by the extended blocks if
        // any.
        QTest::addColumn<QByteArray>("cuerpo");
        QTest::addColumn<bool>("comoCid");
        QTest::addColumn<QStringList>("eventos");

        // "/BA0aa" .. "/BA0bb"
        const auto Robos = [](int a, int b) {
            QByteArray r;
            for (int z = a; z <= b; ++z)
                r += "/BA" + QByteArray::number(z).rightJustified(3, '0');
            return r;
        };
        // Wraps a data block in a SIA-DCS frame with sequence 0001 and line L0.
        const auto Dcs = [](const QByteArray& cuenta, const QByteArray& datos) {
            return "\"SIA-DCS\"0001L0#" + cuenta + "[" + datos + "]";
        };
        QTest::newRow("sin forma CID") << Dcs("1234", "#1234|Nri1/AA1/BD2/CR3/OR4/NL5") << false
                                       << QStringList{"1234 S Nri1/AA1/BD2/CR3/OR4/NL5"};
        QTest::newRow("registro de texto") << Dcs("1234", "#1234|NBA154|AHALL PIR") << false
                                           << QStringList{"1234 S NBA154|AHALL PIR"};
        QTest::newRow("nombre NM") << Dcs("1234", "#1234|NBA155*\"HALL PIR\"NM") << false
                                   << QStringList{"1234 S NBA155*\"HALL PIR\"NM"};
        QTest::newRow("cuenta de datos vacia") << Dcs("AAA", "|Nri1/CL501") << false
                                               << QStringList{"AAA S Nri1/CL501"};
        QTest::newRow("zona 1234") << Dcs("1234", "#1234|Nri1/BA1234") << false << QStringList{"1234 S Nri1/BA1234"};
        QTest::newRow("grupo 123") << Dcs("1234", "#1234|Nri123/BA01") << false << QStringList{"1234 S Nri123/BA01"};
        QTest::newRow("cuenta de 16") << Dcs("0123456789ABCDEF", "#0123456789ABCDEF|Nri1/BA1") << false
                                      << QStringList{"0123456789ABCDEF S Nri1/BA1"};
        // The K and M blocks are taken out of the stored extended blocks, while X and Y stay in
        // the order they came.
        QTest::newRow("extendidos sin MAC ni clave") << Dcs("1234", "#1234|Nri1/BA1][X0W12345][KAAAAAAAAAAAAAAAA][Y5N678][M001A2B3C4D5E") << false
                                            << QStringList{"1234 S Nri1/BA1 [X0W12345][Y5N678]"};
        // The 148-byte block ("Nri1" plus 24 zones of 6) is split into parts of 9, 9 and 6 zones.
        // Each part starts again with "Nri1", so no part loses its group.
        QTest::newRow("bloque de 148 en partes")
            << Dcs("1234", "#1234|Nri1" + Robos(1, 24)) << false
            << QStringList{"1234 S Nri1" + Robos(1, 9), "1234 S Nri1" + Robos(10, 18), "1234 S Nri1" + Robos(19, 24)};
        // The cut falls after 8 zones here. The second part repeats the time and group in force
        // ("Nti10:30/ri1") before /BA009, then goes on with /ri2.
        QTest::newRow("partes con su contexto")
            << Dcs("1234", "#1234|Nti10:30/ri1" + Robos(1, 9) + "/ri2" + Robos(10, 12)) << false
            << QStringList{"1234 S Nti10:30/ri1" + Robos(1, 8), "1234 S Nti10:30/ri1/BA009/ri2" + Robos(10, 12)};

        // With siaComoCid, BA becomes qualifier 1 code 130 and BR becomes qualifier 3 code 130,
        // with the group as partition and the zone padded to three digits. AA has no Contact ID
        // form, so it stays a SIA piece with its group, and the order is kept.
        QTest::newRow("CID mezclado en orden") << Dcs("1234", "#1234|Nri1/BA001/AA002/BR001") << true
                                               << QStringList{"1234 1 130 01 001", "1234 S Nri1/AA002",
                                                              "1234 3 130 01 001"};
        // A group of 123 or a zone of 1234 doesn't fit Contact ID, so those pieces stay SIA in one
        // part with their context. /ri2/BA5 converts to partition 02, zone 005.
        QTest::newRow("CID zona y grupo grandes") << Dcs("1234", "#1234|Nri123/BA01/ri2/BA1234/BA5") << true
                                                  << QStringList{"1234 S Nri123/BA01/ri2/BA1234", "1234 1 130 02 005"};
        // In the Contact ID form of a text record, the zone comes from the record, partition 00 is
        // used, and the text is dropped.
        QTest::newRow("CID texto") << Dcs("1234", "#1234|NBA154|AHALL PIR") << true
                                   << QStringList{"1234 1 130 00 154"};
        QTest::newRow("CID cuenta de 10") << Dcs("0123456789", "#0123456789|Nri1/BA1") << true
                                          << QStringList{"0123456789 1 130 01 001"};
        // An account of 11 characters is too long for the Contact ID form, so the event stays SIA
        // even with siaComoCid on.
        QTest::newRow("CID cuenta de 11 va como SIA") << Dcs("0123456789A", "#0123456789A|Nri1/BA1") << true
                                                      << QStringList{"0123456789A S Nri1/BA1"};
        // An ADM-CID frame gives a Contact ID event whatever siaComoCid says.
        QTest::newRow("ADM-CID igual con S") << QByteArray("\"ADM-CID\"0001L0#12345[#12345|1130 01 001]") << false
                                             << QStringList{"12345 1 130 01 001"};
    }
    void eventosSia() {
        QFETCH(QByteArray, cuerpo);
        QFETCH(bool, comoCid);
        QFETCH(QStringList, eventos);
        ContextoTrama c;
        c.ahora = kAhora;
        c.siaComoCid = comoCid;
        const Veredicto v = VeredictoSIA(TramaSIA(cuerpo).chopped(1), c);
        QCOMPARE(Tipo(v), QString("ACK"));
        QStringList leidos;
        for (const Evento& e : v.eventos) {
            QCOMPARE(e.Protocolo, QString("SIA"));
            // An empty DatosSIA marks a Contact ID event.
            if (e.DatosSIA.isEmpty())
                leidos += QStringList{e.Cuenta, e.Calificador, e.CodEvento, e.Particion, e.Zona}.join(' ');
            else
                leidos += e.Cuenta + " S " + QString::fromLatin1(e.DatosSIA) +
                          (e.ExtendidosSIA.isEmpty() ? QString() : ' ' + QString::fromLatin1(e.ExtendidosSIA));
        }
        QCOMPARE(leidos, eventos);
    }

    // A SIA piece reads as such in the event's log lines, printable.
    void lineasDePiezas() {
        ContextoTrama c;
        c.ahora = kAhora;
        const Veredicto v =
            VeredictoSIA(TramaSIA("\"SIA-DCS\"0001L0#1234[#1234|NBA154|AHALL\x01PIR]").chopped(1), c);
        QCOMPARE(v.eventos.size(), 1);
        // The description keeps the piece's bytes as they came, control byte included.
        QCOMPARE(DescripcionCID(v.eventos.first()), QString("SIA NBA154|AHALL\x01PIR"));
        // The unsaved-event message shows the control byte 0x01 as "<01>", so the line stays
        // printable.
        QVERIFY2(v.noGuardado.contains("1234  SIA NBA154|AHALL<01>PIR  "), qPrintable(v.noGuardado));
    }

    // Polls are summarised only when shown.
    void resumenDePolls() {
        ContextoTrama c;
        c.ahora = kAhora;
        // With muestraPools off, a poll leaves no log line.
        QVERIFY(VeredictoSIA(PollSIA().chopped(1), c).lineas.isEmpty());
        c.muestraPools = true;
        QCOMPARE(VeredictoSIA(PollSIA().chopped(1), c).lineas.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TstVeredictoSIA)
#include "tst_veredicto_sia.moc"
