/*
 * Checks the pure functions that turn the core's state structs into the window's texts and lamp
 * colours. Each data-driven slot builds a ConteoConexiones, EstadoCola or EstadoSurgard value and
 * compares the resulting text and Lampara with the expected ones; the last slot checks the simple
 * boolean and NTCOM input/output mappings directly.
 */
#include <QtTest>

#include "app/Presentacion.h"

// How the core's states read on the window: the operator's texts and lamps.
class TstPresentacion : public QObject {
    Q_OBJECT
private slots:
    void conexiones_data() {
        QTest::addColumn<ConteoConexiones>("conteo");
        QTest::addColumn<QString>("texto");
        // A default-constructed count gives only the total, without the per-protocol breakdown
        // that the rows with true as their third field add.
        QTest::newRow("detenido") << ConteoConexiones{} << "Client Connected : 0";
        QTest::newRow("vacio") << ConteoConexiones{0, {{"SIA", 0}, {"NTCOM", 0}}, true}
                               << "Client Connected : 0   (SIA: 0  NTCOM: 0)";
        // The total is printed as given, 3, beside per-protocol counts that add up to 2.
        QTest::newRow("mezcla") << ConteoConexiones{3, {{"SIA", 1}, {"NTCOM", 1}}, true}
                                << "Client Connected : 3   (SIA: 1  NTCOM: 1)";
    }
    void conexiones() {
        QFETCH(ConteoConexiones, conteo);
        QFETCH(QString, texto);
        QCOMPARE(TextoConexiones(conteo), texto);
    }

    void cola_data() {
        QTest::addColumn<EstadoCola>("estado");
        QTest::addColumn<QString>("texto");
        QTest::addColumn<Lampara>("lampara");
        // The lamp is green only when the queue is empty, yellow with some pending, red when the
        // count reaches the limit, and red without a database whatever the count.
        QTest::newRow("vacia") << EstadoCola{0, 10000, true} << "Eventos por enviar: 0 / 10000" << Lampara::Verde;
        QTest::newRow("12") << EstadoCola{12, 10000, true} << "Eventos por enviar: 12 / 10000" << Lampara::Amarilla;
        QTest::newRow("llena") << EstadoCola{10000, 10000, true} << "Eventos por enviar: 10000 / 10000" << Lampara::Roja;
        QTest::newRow("sin base") << EstadoCola{0, 10000, false} << "Eventos por enviar: 0 / 10000" << Lampara::Roja;
    }
    void cola() {
        QFETCH(EstadoCola, estado);
        QFETCH(QString, texto);
        QFETCH(Lampara, lampara);
        QCOMPARE(TextoCola(estado), texto);
        QCOMPARE(LamparaCola(estado), lampara);
    }

    void surgard_data() {
        QTest::addColumn<int>("enlace");
        QTest::addColumn<QString>("heartbeat"); // "" none yet
        QTest::addColumn<Lampara>("lampara");
        QTest::addColumn<QString>("estado");
        QTest::addColumn<QString>("detalle");
        // The heartbeat time is shown as HH:MM:SS and "--" when there has been none; the RR and
        // LLL values come from Receptora and Linea.
        QTest::newRow("detenido") << int(EstadoSurgard::Detenido) << "" << Lampara::Roja << "Detenido (puerto 1025)"
                                  << "RR 07  LLL 002   Último heartbeat OK: --";
        QTest::newRow("esperando") << int(EstadoSurgard::Esperando) << "2024-01-12T15:44:35" << Lampara::Amarilla
                                   << "Esperando cliente en puerto 1025" << "RR 07  LLL 002   Último heartbeat OK: 15:44:35";
        QTest::newRow("a prueba") << int(EstadoSurgard::APrueba) << "" << Lampara::Amarilla
                                  << "A prueba: 10.0.0.9:50000" << "RR 07  LLL 002   Último heartbeat OK: --";
        QTest::newRow("validado") << int(EstadoSurgard::Validado) << "2024-01-12T09:05:01" << Lampara::Lima
                                  << "Cliente: 10.0.0.9:50000" << "RR 07  LLL 002   Último heartbeat OK: 09:05:01";
    }
    void surgard() {
        QFETCH(int, enlace);
        QFETCH(QString, heartbeat);
        QFETCH(Lampara, lampara);
        QFETCH(QString, estado);
        QFETCH(QString, detalle);
        EstadoSurgard e;
        e.enlace = EstadoSurgard::Enlace(enlace);
        e.Puerto = "1025";
        e.ClienteIP = "10.0.0.9:50000";
        e.Receptora = "07";
        e.Linea = "002";
        // With an empty string the time stays default, which the expected detail shows as "--".
        if (!heartbeat.isEmpty())
            e.UltimoHeartbeatOK = QDateTime::fromString(heartbeat, Qt::ISODate);
        QCOMPARE(LamparaSurgard(e), lampara);
        QCOMPARE(TextoEstadoSurgard(e), estado);
        QCOMPARE(TextoDetalleSurgard(e), detalle);
    }

    void lamparasYEntradas() {
        QCOMPARE(LamparaEstado(true), Lampara::Verde);
        QCOMPARE(LamparaEstado(false), Lampara::Roja);
        QCOMPARE(TextoEntradaNTCOM(1), QString("Entrada Cerrada"));
        QCOMPARE(TextoEntradaNTCOM(0), QString("Entrada Abierta"));
        // An NTCOM input of 1 reads as closed with a lime lamp, 0 as open with red; the output
        // lamp is lime or black.
        QCOMPARE(LamparaEntradaNTCOM(1), Lampara::Lima);
        QCOMPARE(LamparaEntradaNTCOM(0), Lampara::Roja);
        QCOMPARE(LamparaSalidaNTCOM(1), Lampara::Lima);
        QCOMPARE(LamparaSalidaNTCOM(0), Lampara::Negra);
    }
};

QTEST_GUILESS_MAIN(TstPresentacion)
#include "tst_presentacion.moc"
