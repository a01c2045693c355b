#include <QtTest>

#include "ReceptorPrueba.h"
#include "SimPrueba.h"
#include "TramasPrueba.h"
#include "store/ColaEventos.h"
#include "surgard/SalidaSurgard.h"
#include "tramas/TramasSurgard.h"

namespace {
// "/BA0aa" .. "/BA0bb"
QByteArray Robos(int a, int b) {
    // Each zone is zero-padded to three digits: Robos(1, 3) gives "/BA001/BA002/BA003", while a
    // zone of four digits or more is kept whole.
    QByteArray r;
    for (int z = a; z <= b; ++z)
        r += "/BA" + QByteArray::number(z).rightJustified(3, '0');
    return r;
}
// A body without CRC, length or the closing CR; TramaSIA adds those. The account appears in the
// header after "#" and again inside the data only if `datos` carries it.
QByteArray Dcs(const QByteArray& seq, const QByteArray& cuenta, const QByteArray& datos) {
    return "\"SIA-DCS\"" + seq + "L0#" + cuenta + "[" + datos + "]";
}
// The answer the receiver must give for the body with this sequence and header account; the loop
// below compares the reply byte for byte.
QByteArray Ack(const QByteArray& seq, const QByteArray& cuenta) {
    return TramaSIA("\"ACK\"" + seq + "L0#" + cuenta + "[]");
}
}  // namespace

// Alarms from a communicator's socket to the monitoring software's socket, byte for byte, as
// the panel sent them: SIA frames for SIA data, Contact ID where it carries the event whole.
class TstAlarmasSia : public QObject {
    Q_OBJECT
private slots:
    // Each row sets the [SURGARD] keys, the DC-09 bodies sent in order and the frames expected in
    // order on the monitoring socket.
    void deLaCentralAlMonitoreo_data() {
        QTest::addColumn<QByteArray>("surgard");   // [SURGARD] keys besides the address
        QTest::addColumn<QByteArrayList>("tramas"); // DC-09 bodies, all acknowledged
        QTest::addColumn<QByteArrayList>("salida"); // Sur-Gard frames without their DC4

        // In S form the expected frames keep the data block whole but leave out the M block and
        // the trailing timestamp, and take the account from the header when the data has none. The
        // 24 burglaries split into frames of 9, 9 and 6, and an ADM-CID with a five-digit account
        // comes out as a Q frame.
        QTest::newRow("como S")
            << QByteArray()
            << QByteArrayList{Dcs("0001", "1234", "#1234|Nri1/CR3/OR4/NL5"),
                              Dcs("0002", "1234", "#1234|NBA154|AHALL PIR"),
                              Dcs("0003", "1234", "#1234|NBA155*\"HALL PIR\"NM"),
                              Dcs("0004", "AAA", "|Nri1/CL501"),
                              Dcs("0005", "1234", "#1234|Nri1/BA1234"),
                              Dcs("0006", "1234", "#1234|Nri123/BA01"),
                              Dcs("0007", "0123456789ABCDEF", "#0123456789ABCDEF|Nri1/BA1"),
                              Dcs("0008", "1234", "#1234|Nri1" + Robos(1, 24)),
                              Dcs("0009", "1234", "#1234|Nri1/BA1][X0W12345][Y5N678][M001A2B3C4D5E"),
                              "\"ADM-CID\"0010L0#12345[#12345|1130 01 001]",
                              "\"ADM-CID\"0011L0#1234[|3401 02 015]",
                              // Data blocks of an open-source DC-09 library's fixtures.
                              "\"SIA-DCS\"7960L0#123456[#123456|Nri1CL0^VX FRONTE ^]_22:40:48,04-11-2021",
                              "\"SIA-DCS\"6002L0#AAA[|Nri1/RP000][KAAAAAAAAAAAAAAAA]_14:12:04,09-25-2019",
                              "\"SIA-DCS\"5268L0#AAA[Nri1/WA000]_08:40:47,07-08-2020"}
            << QByteArrayList{"S01001[#1234|Nri1/CR3/OR4/NL5]",
                              "S01001[#1234|NBA154|AHALL PIR]",
                              "S01001[#1234|NBA155*\"HALL PIR\"NM]",
                              "S01001[#AAA|Nri1/CL501]",
                              "S01001[#1234|Nri1/BA1234]",
                              "S01001[#1234|Nri123/BA01]",
                              "S01001[#0123456789ABCDEF|Nri1/BA1]",
                              "S01001[#1234|Nri1" + Robos(1, 9) + "]",
                              "S01001[#1234|Nri1" + Robos(10, 18) + "]",
                              "S01001[#1234|Nri1" + Robos(19, 24) + "]",
                              "S01001[#1234|Nri1/BA1][X0W12345][Y5N678]",
                              "Q01001 580000012345E13001001",
                              "501001 181234R40102015",
                              "S01001[#123456|Nri1CL0^VX FRONTE ^]",
                              "S01001[#AAA|Nri1/RP000]",
                              "S01001[#AAA|Nri1/WA000]"};
        // With FormatoSIA=CID each event is expected as a Contact ID frame when it fits: BA001
        // becomes E130 area 01 zone 001, and BR becomes the restore R. AA002, the eleven-digit
        // account and zone 1234 stay as S frames, the six-digit account gives a Q frame, and a
        // text after "|A" is dropped.
        QTest::newRow("como Contact ID")
            << QByteArray("FormatoSIA=CID\n")
            << QByteArrayList{Dcs("0001", "1234", "#1234|Nri1/BA001/AA002/BR001"),
                              Dcs("0002", "123456", "#123456|Nri1/BA1"),
                              Dcs("0003", "0123456789A", "#0123456789A|Nri1/BA1"),
                              Dcs("0004", "1234", "#1234|Nri2/BA1234/BA5"),
                              Dcs("0005", "1234", "#1234|Nri1/BA154|AHALL PIR")}
            << QByteArrayList{"501001 181234E13001001",
                              "S01001[#1234|Nri1/AA002]",
                              "501001 181234R13001001",
                              "Q01001 580000123456E13001001",
                              "S01001[#0123456789A|Nri1/BA1]",
                              "S01001[#1234|Nri2/BA1234]",
                              "501001 181234E13002005",
                              "501001 181234E13001154"};
        // Recorta keeps the last four digits of a six-digit account, so 123456 gives "3456" in the
        // Contact ID frame, while the S frame for ZZ2 keeps "#123456".
        QTest::newRow("Contact ID recortando")
            << QByteArray("FormatoSIA=CID\nCuentasLargas=Recorta\n")
            << QByteArrayList{Dcs("0001", "123456", "#123456|Nri1/BA1/ZZ2")}
            << QByteArrayList{"501001 183456E13001001", "S01001[#123456|Nri1/ZZ2]"};
    }
    void deLaCentralAlMonitoreo() {
        QFETCH(QByteArray, surgard);
        QFETCH(QByteArrayList, tramas);
        QFETCH(QByteArrayList, salida);
        ReceptorPrueba r;
        QFile ini(r.dir.filePath("Kestavo.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // Written before Arranca, which writes its default ini only when the file is absent, so
        // this row's [SURGARD] keys are the ones read.
        ini.write("[RECEPTOR]\nServidor=127.0.0.1\nPuerto=0\n[SURGARD]\nServidor=127.0.0.1\nPuerto=0\n" + surgard +
                  "[WEB]\nPuerto=0\n");
        ini.close();
        r.Arranca();

        // The monitoring software connects and is validated by its first heartbeat's ACK.
        ClienteTcp sg(r.rec->surgard->PuertoLocal());
        QVERIFY(sg.conectado);
        // The heartbeat is fired by calling the timer slot directly instead of waiting for its
        // interval; 23 bytes is the length compared below.
        QVERIFY(QTest::qWaitFor([&] { return r.rec->surgard->ClienteSurgard != nullptr; }, 5000));
        r.rec->surgard->TimSurgardTimer();
        QCOMPARE(sg.Lee(23), TramaSurgardHeartbeat("01"));
        QVERIFY(sg.Envia(QByteArray(1, SG_ACK)));
        QVERIFY(QTest::qWaitFor([&] { return r.rec->surgard->SgValidado; }, 5000));

        ClienteTcp panel(r.Puerto());
        for (const QByteArray& t : tramas) {
            // For "\"SIA-DCS\"0001L0#1234[..." the search for the second quote starts at 1, so it
            // finds the closing quote at 8 and the sequence is "0001"; the account is the text
            // between the first "#" and the first "[", here "1234".
            const QByteArray seq = t.mid(t.indexOf('"', 1) + 1, 4);
            const QByteArray cuenta = t.mid(t.indexOf('#') + 1, t.indexOf('[') - t.indexOf('#') - 1);
            const QByteArray ack = Ack(seq, cuenta);
            // Each frame waits for its ACK before the next is sent, so the receiver takes them in
            // table order.
            QCOMPARE(ReceptorPrueba::Pregunta(panel, TramaSIA(t), ack.size()), ack);
        }
        for (const QByteArray& esperada : salida) {
            // One frame plus its DC4 terminator is read, then acknowledged, before the next
            // expected frame is read.
            QCOMPARE(sg.Lee(esperada.size() + 1), esperada + SG_DC4);
            QVERIFY(sg.Envia(QByteArray(1, SG_ACK)));
        }
        // An empty queue shows every event was acknowledged by the monitoring side.
        QVERIFY(QTest::qWaitFor([&] { return r.rec->cola->EventosPendientes == 0; }, 5000));
        // No frame of any row may have been answered with DUH.
        QVERIFY(r.Lineas("respondido DUH").isEmpty());
        // The log line about an account longer than 4 digits is expected exactly once in the
        // Recorta row and never otherwise.
        QCOMPARE(r.Lineas("tiene más de 4 dígitos").size(), surgard.contains("Recorta") ? 1 : 0);
    }

    // kestavo-sim sends every kind of standard frame and checks every answer and every frame
    // delivered, byte for byte: none wrong, none refused, each event once.
    void simuladorConTodasLasClases_data() {
        QTest::addColumn<QByteArray>("surgard");
        // The encrypted row gives the same key to every account and to the tool's --key.
        QTest::addColumn<bool>("cifrado");
        QTest::newRow("como S") << QByteArray() << false;
        QTest::newRow("como Contact ID") << QByteArray("FormatoSIA=CID\n") << false;
        QTest::newRow("como S cifrado") << QByteArray() << true;
    }
    void simuladorConTodasLasClases() {
        QFETCH(QByteArray, surgard);
        QFETCH(bool, cifrado);
        const QByteArray clave = "2B7E151628AED2A6ABF7158809CF4F3C";
        QTemporaryDir dir;
        QFile ini(dir.filePath("Kestavo.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[RECEPTOR]\nServidor=127.0.0.1\nPuerto=0\n[SURGARD]\nServidor=127.0.0.1\nPuerto=0\n" + surgard +
                  "[WEB]\nPuerto=0\n");
        ini.close();
        if (cifrado) {
            // The accounts the tool gives its six communicators, one per header form.
            QFile claves(dir.filePath("Kestavo.claves"));
            QVERIFY(claves.open(QIODevice::WriteOnly));
            // Six accounts of differing lengths, one per header form, each given the same key.
            for (const char* cuenta : {"0001", "000002", "00000003", "0000000004", "00005", "0000000000000006"})
                claves.write(QByteArray(cuenta) + '=' + clave + '\n');
            claves.close();
            // The key file is left readable and writable only by its owner before the receiver
            // starts.
            QVERIFY(claves.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        }
        // The system clock instead of ReceptorPrueba's manual one, since the external tool runs in
        // real time.
        ReceptorAbierto rec(Reloj::sistema());
        QStringList lineas;
        connect(&rec.log, &RegistroLog::lote, this, [&](const QStringList& l) { lineas += l; });
        rec.FormShow(dir.path());

        // Six communicators at 120 events per second in all, polling every 0.05 s, for one second,
        // against the receiver's communicator port.
        QStringList opciones{"communicators", "--port", QString::number(rec.servidor->WSocketServer1.PuertoLocal()),
                             "--protocol", "dc09", "--count", "6", "--events-per-second", "120", "--poll-every",
                             "0.05", "--duration", "1"};
        if (cifrado)
            opciones += QStringList{"--key", QString::fromLatin1(clave)};
        // Ejecuta spins this thread's event loop while the tool runs, which is what lets the
        // in-process receiver answer it.
        const Corrida com = Ejecuta(opciones);
        QCOMPARE(com.codigo, 0);
        QCOMPARE(com.Cifra("wrong"), 0.0);
        QCOMPARE(com.Cifra("unanswered"), 0.0);
        const double eventos = com.Cifra("events answered");
        // At least eight events per communicator are required, so each kind of frame is sent by
        // each of the six.
        QVERIFY2(eventos >= 6 * 8, "every communicator sends every kind");  // the zone picks the kind

        // The automation side connects to the Sur-Gard port and waits up to 120 s for exactly the
        // number of events the communicators had answered.
        const Corrida aut = Ejecuta({"automation", "--port", QString::number(rec.surgard->PuertoLocal()), "--expect",
                                     QString::number(eventos), "--duration", "120"});
        QCOMPARE(aut.codigo, 0);
        // Equal counts with no duplicates mean each answered event reached the monitoring side
        // exactly once.
        QCOMPARE(aut.Cifra("events delivered"), eventos);
        QCOMPARE(aut.Cifra("malformed"), 0.0);
        QCOMPARE(aut.Cifra("duplicates"), 0.0);
        // Every row must produce at least one S frame and at least one Contact ID frame in format
        // 58.
        QVERIFY(aut.Cifra("sia frames") > 0);
        QVERIFY(aut.Cifra("cid58 frames") > 0);
        rec.log.VaciaLogPendiente();
        // Pending log lines are flushed first, so a "respondido" line written at the end is also
        // seen.
        QVERIFY(lineas.filter("respondido").isEmpty());
        rec.FormClose();
    }
};

// A QCoreApplication-based main, so the tests need no display.
QTEST_GUILESS_MAIN(TstAlarmasSia)
#include "tst_alarmas_sia.moc"
