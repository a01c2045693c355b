/*
 * Tests the Sur-Gard settings panel logic. RevisaConfigSurgard checks the five text boxes and the
 * port the communicator listener is bound to, and returns either the trimmed, normalised values or
 * the first failing field with its message. AplicaConfigSurgard takes that result and updates the
 * running SalidaSurgard listener, the receiver's cfg, the INI file and the log.
 * EventoPruebaSurgard puts a manual test event on the event queue. Each test gets a fresh
 * ReceptorPrueba from init, and cleanup destroys it, so listeners and files do not carry over
 * between tests.
 */
#include <QtTest>

#include <QSettings>
#include <QTcpServer>

#include "ReceptorPrueba.h"
#include "store/BaseDatos.h"
#include "store/ColaEventos.h"
#include "surgard/PanelSurgard.h"
#include "surgard/SalidaSurgard.h"
#include "tramas/TramasSurgard.h"

namespace {
// Listening on port 0 lets the system choose a free port. The QTcpServer closes when the function
// returns, so the number comes back unbound and the receiver can take it.
int PuertoLibre() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}
}

// The Sur-Gard panel's checks, applying them, and the operator's test event.
class TstPanelSurgard : public QObject {
    Q_OBJECT
    std::unique_ptr<ReceptorPrueba> r;

private slots:
    void init() {
        r = std::make_unique<ReceptorPrueba>();
        // The queue is capped at ten events, and eventoDePrueba depends on that cap to fill it
        // with exactly ten rows.
        r->Arranca("[COLA]\nMaxEventos=10\n");
    }
    void cleanup() { r.reset(); }

    void revision_data() {
        QTest::addColumn<QStringList>("cajas"); // receptora, línea, puerto, puerto de comunicadores, heartbeat
        // escuchando is passed to RevisaConfigSurgard between the communicator box and the
        // heartbeat box, not in the order the columns are listed.
        QTest::addColumn<int>("escuchando");   // port the communicator listener is bound to, -1 none
        QTest::addColumn<int>("campo");
        QTest::addColumn<QString>("resultado"); // message, or what is stored
        // CampoSurgard values are converted to int so rows can hold them and be compared with
        // rv.campo. Ninguno is what a valid result reports.
        const int ok = int(CampoSurgard::Ninguno), rr = int(CampoSurgard::Receptora), ll = int(CampoSurgard::Linea),
                  pt = int(CampoSurgard::Puerto), hb = int(CampoSurgard::Heartbeat);
        const QString mRR = "El número de receptora debe ser de 2 dígitos (00 a 99).",
                      mLL = "El número de línea debe ser de 3 dígitos (000 a 999).",
                      mPT = "Puerto Surgard no válido (1 a 65535).",
                      mHB = "Heartbeat en segundos: 0 (sin heartbeat) a 3600.";
        // A valid result is written as receptora|línea|puerto|heartbeat. "01025" comes back as
        // "1025", so the port is reduced to its number, while receptora and línea keep their
        // leading zeros.
        QTest::newRow("válida") << QStringList{"07", "000", "01025", "7070", "0"} << -1 << ok << "07|000|1025|0";
        // Spaces are trimmed before any check. The bound listener port (7070) differs from the
        // Surgard port (2000), so no conflict is raised.
        QTest::newRow("espacios recortados") << QStringList{" 12 ", "123 ", " 2000", "7070", " 3600"} << 7070 << ok << "12|123|2000|3600";
        // " 7" trims to "7", a single digit, so it fails the two-digit rule instead of being
        // padded.
        QTest::newRow("receptora de un dígito") << QStringList{" 7", "001", "1025", "7070", "30"} << -1 << rr << mRR;
        QTest::newRow("receptora con letra") << QStringList{"0a", "001", "1025", "7070", "30"} << -1 << rr << mRR;
        QTest::newRow("línea corta") << QStringList{"01", "1", "1025", "7070", "30"} << -1 << ll << mLL;
        QTest::newRow("puerto 0") << QStringList{"01", "001", "0", "7070", "30"} << -1 << pt << mPT;
        QTest::newRow("puerto 65536") << QStringList{"01", "001", "65536", "7070", "30"} << -1 << pt << mPT;
        QTest::newRow("puerto vacío") << QStringList{"01", "001", "", "7070", "30"} << -1 << pt << mPT;
        // Ports are compared as numbers, so 7070 clashes with "07070". The message quotes the
        // communicator box as typed.
        QTest::newRow("puerto de la caja de comunicadores")
            << QStringList{"01", "001", "7070", "07070", "30"} << -1 << pt
            << "El puerto Surgard no puede ser el mismo que el de los comunicadores (07070).";
        // When a listener is bound, the clash is checked against its real port (7071), not the box
        // value (7070), and the message quotes 7071.
        QTest::newRow("puerto en uso por los comunicadores")
            << QStringList{"01", "001", "7071", "7070", "30"} << 7071 << pt
            << "El puerto Surgard no puede ser el mismo que el de los comunicadores (7071).";
        // An empty communicator box is not a number, so no clash can be checked and the row
        // passes.
        QTest::newRow("caja de comunicadores no numérica") << QStringList{"01", "001", "1025", "", "30"} << -1 << ok << "01|001|1025|30";
        QTest::newRow("heartbeat 3601") << QStringList{"01", "001", "1025", "7070", "3601"} << -1 << hb << mHB;
        QTest::newRow("heartbeat vacío") << QStringList{"01", "001", "1025", "7070", ""} << -1 << hb << mHB;
        // With several bad fields, only the first one in the order receptora, línea, puerto,
        // heartbeat is reported. The next row confirms that línea is checked before puerto.
        QTest::newRow("solo la primera falla") << QStringList{"1", "1", "0", "7070", ""} << -1 << rr << mRR;
        QTest::newRow("línea antes que puerto") << QStringList{"01", "1", "0", "7070", ""} << -1 << ll << mLL;
    }
    void revision() {
        QFETCH(QStringList, cajas);
        QFETCH(int, escuchando);
        QFETCH(int, campo);
        QFETCH(QString, resultado);
        const RevisionSurgard rv = RevisaConfigSurgard(cajas[0], cajas[1], cajas[2], cajas[3], escuchando, cajas[4]);
        QCOMPARE(int(rv.campo), campo);
        // The fields only carry values when the result is valid; otherwise only the message is
        // compared.
        if (rv.valida())
            QCOMPARE(QStringList({rv.Receptora, rv.Linea, rv.Puerto, QString::number(rv.Heartbeat)}).join('|'), resultado);
        else
            QCOMPARE(rv.mensaje, resultado);
    }

    // A new port moves the listener and drops the client; the keys reach the file; the same port
    // (typed with a leading zero) leaves the client connected.
    void aplica() {
        SalidaSurgard& sg = *r->rec->surgard;
        // Connects a client to the current port and waits until the output adopts it as
        // ClienteSurgard.
        ClienteTcp viejo(sg.PuertoLocal());
        QTRY_VERIFY(sg.ClienteSurgard);
        // A port the listener is not using forces the apply step to move it.
        const int nuevo = PuertoLibre();
        AplicaConfigSurgard(RevisaConfigSurgard("07", "002", QString::number(nuevo), "7070", -1, "45"), r->rec->cfg, sg,
                            r->rec->log);
        QCOMPARE(sg.PuertoLocal(), nuevo);
        // Moving the listener drops the old client, and its socket sees the close.
        QVERIFY(viejo.EsperaCierre());
        QVERIFY(r->Logueado(QString("Configuración Surgard aplicada: Receptora 07  Línea 002  Puerto %1  Heartbeat 45 s").arg(nuevo)));
        // The INI file is read back from the receiver's directory to prove the four SURGARD keys
        // were written.
        QSettings ini(r->dir.filePath("Kestavo.ini"), QSettings::IniFormat);
        QCOMPARE(ini.value("SURGARD/Receptora").toString(), QString("07"));
        QCOMPARE(ini.value("SURGARD/Linea").toString(), QString("002"));
        QCOMPARE(ini.value("SURGARD/Puerto").toString(), QString::number(nuevo));
        QCOMPARE(ini.value("SURGARD/Heartbeat").toString(), QString("45"));

        ClienteTcp cliente(nuevo);
        QTRY_VERIFY(sg.ClienteSurgard);
        // The same port written with a leading zero normalises to the same number. cfg stores the
        // plain number, the listener stays where it is, and only the receptora changes.
        AplicaConfigSurgard(RevisaConfigSurgard("08", "002", "0" + QString::number(nuevo), "7070", -1, "45"),
                            r->rec->cfg, sg, r->rec->log);
        QCOMPARE(r->rec->cfg.SurgardPuerto, QString::number(nuevo));
        QCOMPARE(r->rec->cfg.SurgardReceptora, QString("08"));
        QVERIFY(sg.ClienteSurgard);
        // EsperaCierre(100) returning false means the connection stayed open for 100 ms.
        QVERIFY(!cliente.EsperaCierre(100));
    }

    // The test event travels to the monitoring client like a received one; a full queue takes none.
    void eventoDePrueba() {
        ClienteTcp cliente(r->rec->surgard->PuertoLocal());
        QTRY_VERIFY(r->rec->surgard->ClienteSurgard);
        // The return value is the new row's id; it is 0 when nothing was queued.
        const qint64 id = EventoPruebaSurgard(*r->rec->cola, r->rec->cfg, r->rec->log);
        QVERIFY(id > 0);
        // The log shows the frame with its final control byte written as <14>. The client receives
        // the raw 23 bytes.
        QVERIFY(r->Logueado("Evento de prueba E602 cuenta 0000 puesto en la cola para Surgard: <501001 180000E60200000<14>>"));
        QCOMPARE(cliente.Lee(23), QByteArray("501001 180000E60200000\x14"));
        QCOMPARE(r->rec->bd->Escalar("SELECT Protocolo||'|'||Trama||'|'||Prioridad FROM Eventos WHERE Id=:I", {{"I", id}}).toString(),
                 QString("TEST|PRUEBA MANUAL SURGARD|0"));
        // The client's ACK marks the row as sent. QTRY_COMPARE polls because the reply is handled
        // asynchronously.
        cliente.Envia(QByteArray(1, SG_ACK));
        QTRY_COMPARE(r->rec->bd->Escalar("SELECT Enviado FROM Eventos WHERE Id=:I", {{"I", id}}).toInt(), 1);

        // Ten real alarms waiting fill the queue: the test stores nothing and drops none.
        for (int i = 0; i < 10; ++i)
            r->rec->bd->Ejecuta("INSERT INTO Eventos (FechaHora, Protocolo, Cuenta, Evento, Enviado) "
                                "VALUES ('2024-01-12 15:44:35', 'SIA', '1234', '130', 0)");
        const int antes = r->rec->bd->Escalar("SELECT COUNT(*) FROM Eventos").toInt();
        // Ten unsent rows reach the MaxEventos=10 cap, so the test event is refused: the call
        // returns 0 and the row count does not change.
        QCOMPARE(EventoPruebaSurgard(*r->rec->cola, r->rec->cfg, r->rec->log), 0);
        QCOMPARE(r->rec->bd->Escalar("SELECT COUNT(*) FROM Eventos").toInt(), antes);
        QCOMPARE(r->Lineas("Evento de prueba NO puesto en la cola").size(), 1);
        // The refusal is logged once, in the test event's own words, and no full-queue warning is
        // written.
        QVERIFY(r->Lineas("COLA LLENA").isEmpty());
    }
};

QTEST_MAIN(TstPanelSurgard)
#include "tst_panel_surgard.moc"
