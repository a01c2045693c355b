/*
 * Stores two events in a fresh Kestavo.db through ColaEventos, moves that file aside and puts
 * filler bytes in its place, then starts ReceptorAbierto with an ini whose ports are all 0. The
 * test checks that the failed open is logged once and retried by TimReabreBD every 5000 ms.
 * Meanwhile a local socket acts as the monitoring client and acknowledges a heartbeat. After two
 * more failed retries, the real file is restored, and the next retry opens it, stops the timer and
 * sends both stored events as CID frames.
 */
#include <QtTest>

#include <QTcpSocket>

#include "ReceptorAbierto.h"
#include "base/Reloj.h"
#include "store/BaseDatos.h"
#include "store/ColaEventos.h"
#include "surgard/SalidaSurgard.h"
#include "tramas/TramasSurgard.h"

// The receiver's core, started in a temporary folder, with real sockets on 127.0.0.1.
class TstReceptor : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Every batch emitted by the log's lote signal is appended here in order, so counts cover the
    // whole run.
    QStringList lineas;

    // Counts the collected log lines that begin with the given text; each startsWith result adds 0
    // or 1.
    int Lineas(const QString& comienzo) {
        int n = 0;
        for (const QString& l : lineas)
            n += l.startsWith(comienzo);
        return n;
    }

private slots:
    // The database cannot be opened at start: it is tried again every 5 s, each distinct error is
    // logged once, and once it opens its pending events reach the monitoring software.
    void baseVuelveSola() {
        RelojManual reloj;
        const QString ruta = dir.filePath("Kestavo.db"), aparte = dir.filePath("guardada.db");
        {
            RegistroLog log(reloj);
            Configuracion cfg;
            BaseDatos bd(log, reloj);
            bd.InicializaBDClientes(dir.path());
            ColaEventos cola(bd, cfg, log, reloj);
            QVERIFY(cola.GuardaEvento({"SIA", "2768", "", "10.0.0.1", "1", "130", "01", "001", "uno", {}}) > 0);
            QVERIFY(cola.GuardaEvento({"SIA", "2768", "", "10.0.0.1", "1", "130", "01", "002", "dos", {}}) > 0);
        }
        // The good database is kept aside as guardada.db and brought back at the end.
        QVERIFY(QFile::rename(ruta, aparte));
        QFile basura(ruta);
        QVERIFY(basura.open(QIODevice::WriteOnly));
        basura.write(QByteArray(4096, '\x5a'));
        basura.close();
        QFile ini(dir.filePath("Kestavo.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // Port 0 lets the system pick free ports, so the test reads the Surgard one back through
        // PuertoLocal.
        ini.write("[RECEPTOR]\nServidor=127.0.0.1\nPuerto=0\n[SURGARD]\nServidor=127.0.0.1\nPuerto=0\n[WEB]\nPuerto=0\n");
        ini.close();

        ReceptorAbierto rec(reloj);
        QList<bool> disponible;
        // Connected before FormShow so the lines logged during start-up are captured too.
        connect(&rec.log, &RegistroLog::lote, this, [this](const QStringList& l) { lineas += l; });
        connect(&rec, &Receptor::estadoBD, this, [&](bool d) { disponible << d; });
        rec.FormShow(dir.path());
        const QString fallo = "No se pudo abrir la base local de clientes (Kestavo.db): ";
        // Flushes the pending log lines so they reach lineas through the lote signal before
        // counting.
        rec.log.VaciaLogPendiente();
        QVERIFY(!rec.bd->BDClientesOK);
        QCOMPARE(Lineas(fallo), 1);
        QVERIFY(rec.TimReabreBD.isActive());
        QCOMPARE(rec.TimReabreBD.interval(), 5000);

        // The monitoring software is connected meanwhile and kept alive with heartbeats.
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(rec.surgard->PuertoLocal()));
        QVERIFY(QTest::qWaitFor([&] { return rec.surgard->ClienteSurgard != nullptr; }, 5000));
        // Calling the timer slot directly sends a heartbeat now instead of waiting out its
        // interval.
        rec.surgard->TimSurgardTimer();
        QVERIFY(QTest::qWaitFor([&] { return s.bytesAvailable() >= 23; }, 5000));
        QCOMPARE(s.read(23), TramaSurgardHeartbeat("01"));
        s.write(QByteArray(1, SG_ACK));
        QVERIFY(QTest::qWaitFor([&] { return rec.surgard->SgValidado; }, 5000));

        rec.TimReabreBDTimer(); // the same error again
        QVERIFY(QFile::remove(ruta));
        // A directory under the database's name gives an error message different from the filler
        // file's.
        QVERIFY(QDir(dir.path()).mkdir("Kestavo.db"));
        rec.TimReabreBDTimer(); // another one
        rec.log.VaciaLogPendiente();
        // The repeated filler error adds no line; the directory error adds the second one.
        QCOMPARE(Lineas(fallo), 2);
        QVERIFY(!rec.bd->BDClientesOK);
        // While the base is closed, the queue reports no pending events.
        QCOMPARE(rec.cola->EventosPendientes, 0);

        QVERIFY(QDir(dir.path()).rmdir("Kestavo.db"));
        QVERIFY(QFile::rename(aparte, ruta));
        rec.TimReabreBDTimer();
        QVERIFY(rec.bd->BDClientesOK);
        QVERIFY(!rec.TimReabreBD.isActive());
        QCOMPARE(rec.cola->EventosPendientes, 2);
        // One false from start-up and one from each failed retry, then true once the base opens.
        QCOMPARE(disponible, (QList<bool>{false, false, false, true}));
        QVERIFY(rec.BaseDisponible());
        // Each stored event comes out as a CID frame in zone order, and each frame is acknowledged
        // after it is read.
        for (const char* zona : {"001", "002"}) {
            QVERIFY(QTest::qWaitFor([&] { return s.bytesAvailable() >= 23; }, 5000));
            QCOMPARE(s.read(23), TramaSurgardCID("01", "001", "2768", "1", "130", "01", zona));
            s.write(QByteArray(1, SG_ACK));
        }
        QVERIFY(QTest::qWaitFor([&] { return rec.cola->EventosPendientes == 0; }, 5000));
        rec.log.VaciaLogPendiente();
        QCOMPARE(Lineas(fallo), 2);
        QCOMPARE(Lineas("Base local de clientes (Kestavo.db) abierta"), 1);
        rec.FormClose();
    }
};

QTEST_GUILESS_MAIN(TstReceptor)
#include "tst_receptor.moc"
