/*
 * Tests ColaEventos, the queue of received events kept in the Eventos table of BaseDatos. It
 * covers storing rows (text cleanup, priority, SIA blocks), making room when full, delivery marks,
 * history purge, counting and the state it signals. init builds a fresh folder, log, database and
 * queue for each test. It connects estado to ultimo and eventoGuardado to pedidos, so tests check
 * the last state shown and how many stores were announced. cfg is handed to the queue at
 * construction, and limits changed later in a test take effect on the next call. Pendientes and
 * Campo read the table directly instead of through the queue.
 */
#include <QtTest>

#include <QSqlQuery>

#include "base/Configuracion.h"
#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "store/BaseDatos.h"
#include "store/ColaEventos.h"

class TstColaEventos : public QObject {
    Q_OBJECT

    RelojManual reloj;
    // Default limits show up as 10000 events in the states checked below; tests lower
    // MaxEventosCola when they need a small queue.
    Configuracion cfg;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<RegistroLog> log;
    std::unique_ptr<BaseDatos> bd;
    std::unique_ptr<ColaEventos> cola;
    EstadoCola ultimo; // the last state shown
    // The number of eventoGuardado signals since init or since a test reset it.
    int pedidos = 0;

    // Fields in order: protocol, account, serial, IP, qualifier, code, partition, zone, frame,
    // then an empty SIA block. The return is the new Id, or 0 when nothing was stored.
    qint64 Guarda(const QString& codigo = "130", const QString& trama = "trama", const QString& cuenta = "2768") {
        return cola->GuardaEvento({"SIA", cuenta, "00:11:22:33:44:55", "10.0.0.1", "1", codigo, "01", "005", trama, {}});
    }
    // Code 700 with supervision text is stored with priority 1, and these are the only rows the
    // queue gives up when full.
    qint64 GuardaSupervision() { return Guarda("700", "SUPERVISION SIA desconexión"); }

    // Ids of unsent rows, oldest first.
    QList<qint64> Pendientes() {
        QSqlQuery q(bd->Conexion());
        q.exec("SELECT Id FROM Eventos WHERE Enviado=0 ORDER BY Id");
        QList<qint64> r;
        while (q.next())
            r << q.value(0).toLongLong();
        return r;
    }
    // The column is pasted into the SQL, so tests can pass expressions such as typeof(...) or
    // concatenations.
    QVariant Campo(qint64 id, const QString& columna) {
        return bd->Escalar(QStringLiteral("SELECT %1 FROM Eventos WHERE Id=:Id").arg(columna), {{"Id", id}});
    }

private slots:
    void init() {
        // Config and clock are reset so that limits and time changed by one test don't reach the
        // next. Stored times start at 2024-01-12 15:44:35.
        cfg = Configuracion();
        reloj = RelojManual();
        dir = std::make_unique<QTemporaryDir>();
        log = std::make_unique<RegistroLog>(reloj);
        log->CreaPendiente();
        bd = std::make_unique<BaseDatos>(*log, reloj);
        bd->InicializaBDClientes(dir->path());
        QVERIFY(bd->BDClientesOK);
        cola = std::make_unique<ColaEventos>(*bd, cfg, *log, reloj);
        connect(cola.get(), &ColaEventos::estado, this, [this](const EstadoCola& e) { ultimo = e; });
        pedidos = 0;
        connect(cola.get(), &ColaEventos::eventoGuardado, this, [this] { ++pedidos; });
    }
    void cleanup() {
        // The queue is destroyed before the database it was built on.
        cola.reset();
        bd.reset();
    }

    // Qualifier 1 becomes E, 3 becomes R and 6 becomes S. A letter E passes through and any other
    // character is kept as it is. The code, P+partition and Z+zone follow.
    void descripcionCID_data() {
        QTest::addColumn<QString>("calificador");
        QTest::addColumn<QString>("codigo");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("nuevo") << "1" << "130" << "E130 P01 Z005";
        QTest::newRow("restauracion") << "3" << "700" << "R700 P01 Z005";
        QTest::newRow("sigue") << "6" << "602" << "S602 P01 Z005";
        QTest::newRow("letra") << "E" << "130" << "E130 P01 Z005";
        QTest::newRow("otro") << "9" << "130" << "9130 P01 Z005";
    }
    void descripcionCID() {
        QFETCH(QString, calificador);
        QFETCH(QString, codigo);
        QFETCH(QString, esperado);
        QCOMPARE(DescripcionCID(calificador, codigo, "01", "005"), esperado);
    }

    void guardaFilaYPrioridad_data() {
        QTest::addColumn<QString>("codigo");
        QTest::addColumn<QString>("trama");
        QTest::addColumn<int>("prioridad");
        QTest::addColumn<QString>("guardada");
        // Priority is 1 only for code 700 with "supervision" at the very start, in any case. With
        // " SUPERVISION" it stays 0, even though the stored frame loses the blank, so priority is
        // judged on the raw text.
        QTest::newRow("700 supervision minusculas") << "700" << "supervision SIA desconexión" << 1
                                                    << "supervision SIA desconexión";
        QTest::newRow("700 SUPERVISION") << "700" << "SUPERVISION NTCOM reconexión" << 1
                                         << "SUPERVISION NTCOM reconexión";
        QTest::newRow("700 otro texto") << "700" << "alarma" << 0 << "alarma";
        QTest::newRow("700 blanco delante") << "700" << " SUPERVISION" << 0 << "SUPERVISION";
        QTest::newRow("602 SUPERVISION") << "602" << "SUPERVISION" << 0 << "SUPERVISION";
        // Control characters and blanks are trimmed from both ends.
        QTest::newRow("recorta control") << "130" << "\n\x02 abc \r\n" << 0 << "abc";
        // Trimming happens first and then the frame is cut to 255 characters, so 2 blanks + 255
        // 'a' + 45 'b' stores 255 'a'.
        QTest::newRow("300 caracteres") << "130" << "  " + QString(255, 'a') + QString(45, 'b') << 0
                                        << QString(255, 'a');
        QTest::newRow("vacia") << "130" << "" << 0 << "";
        // A null frame is stored as empty text: typeof stays "text".
        QTest::newRow("nula") << "130" << QString() << 0 << "";
    }
    void guardaFilaYPrioridad() {
        QFETCH(QString, codigo);
        QFETCH(QString, trama);
        QFETCH(int, prioridad);
        QFETCH(QString, guardada);
        const qint64 id =
            cola->GuardaEvento({"SIA", " 27681", "00:11:22:33:44:55", "10.0.0.1", "1", codigo, "1", "5", trama, {}});
        QVERIFY(id > 0);
        QCOMPARE(Campo(id, "Prioridad").toInt(), prioridad);
        QCOMPARE(Campo(id, "typeof(Trama)").toString(), QString("text"));
        QCOMPARE(Campo(id, "Trama").toString(), guardada);
        // FechaHora comes from the clock. Enviado and Intentos start at 0 and FechaEnvio stays
        // NULL.
        QCOMPARE(Campo(id, "FechaHora || '|' || Protocolo || '|' || Cuenta || '|' || Serie || '|' || IP || '|' || "
                           "Calificador || '|' || Evento || '|' || Particion || '|' || Zona || '|' || Enviado || "
                           "'|' || Intentos || '|' || typeof(FechaEnvio)")
                     .toString(),
                 "2024-01-12 15:44:35|SIA| 27681|00:11:22:33:44:55|10.0.0.1|1|" + codigo + "|1|5|0|0|null");
        QCOMPARE(cola->EventosPendientes, 1);
        QCOMPARE(pedidos, 1);
        QVERIFY(log->Pendientes().isEmpty());
    }

    // A SIA event keeps its piece and extended blocks byte for byte; a Contact ID event has NULL there.
    void guardaYLeeSia() {
        // Includes a byte above 0x7F; the value read back must match exactly.
        const QByteArray datos = "NBA154|AHALL\xd1PIR";
        const qint64 sia = cola->GuardaEvento(
            {"SIA", "0123456789ABCDEF", "", "10.0.0.1", "", "", "", "", "trama", datos, "[X0W12345]"});
        const qint64 cid = cola->GuardaEvento({"SIA", "1234", "", "10.0.0.1", "1", "130", "01", "001", "trama", {}});
        const qint64 sinExt = cola->GuardaEvento({"SIA", "1234", "", "", "", "", "", "", "trama", "Nri1/ZZ1", {}});
        QCOMPARE(Campo(cid, "typeof(DatosSIA) || typeof(ExtendidosSIA)").toString(), QString("nullnull"));
        QCOMPARE(Campo(sinExt, "typeof(DatosSIA) || typeof(ExtendidosSIA)").toString(), QString("textnull"));
        // All three have priority 0, so they come back in insertion order, and each is marked sent
        // before the next read.
        for (qint64 id : {sia, cid, sinExt}) {
            const auto ev = cola->SiguienteEvento();
            QVERIFY(ev);
            QCOMPARE(ev->Id, id);
            QCOMPARE(ev->DatosSIA, id == sia ? datos : id == sinExt ? QByteArray("Nri1/ZZ1") : QByteArray());
            QCOMPARE(ev->ExtendidosSIA, id == sia ? QByteArray("[X0W12345]") : QByteArray());
            QCOMPARE(ev->Cuenta, id == sia ? QString("0123456789ABCDEF") : QString("1234"));
            cola->MarcaEventoEnviado(id);
        }
    }

    void guardaVaciosNoNulos() {
        const qint64 id = cola->GuardaEvento({"TEST", "0000", QString(), QString(), "1", "602", "00", "000",
                                             "PRUEBA MANUAL SURGARD", {}});
        // Null serial and IP are stored as empty text, not NULL.
        QCOMPARE(Campo(id, "typeof(Serie) || typeof(IP)").toString(), QString("texttext"));
    }

    // A full queue makes room with waiting supervision events only: an event acknowledged to a
    // communicator is never given up, so then the newcomer is not stored (and not answered).
    void colaLlena_data() {
        QTest::addColumn<int>("supervisiones");
        QTest::addColumn<int>("sobranAntes"); // pending rows above the limit (limit lowered while waiting)
        QTest::addColumn<bool>("nuevoEsSupervision");
        QTest::addColumn<QList<int>>("descartados"); // positions, in insertion order
        QTest::addColumn<bool>("guardado");
        // With no 700 waiting, nothing is dropped and the newcomer is refused, even when it is a
        // 700 itself.
        QTest::newRow("sin 700: no entra") << 0 << 0 << false << QList<int>{} << false;
        QTest::newRow("sin 700: tampoco un 700") << 0 << 0 << true << QList<int>{} << false;
        QTest::newRow("700 primero") << 2 << 0 << false << QList<int>{3} << true;
        QTest::newRow("un 700 por otro") << 2 << 0 << true << QList<int>{3} << true;
        // 12 waiting against a limit of 10 means 3 must go to fit 1 more, and the 3 supervision
        // rows are exactly enough. In the next row a single 700 can't cover the 3 needed, so none
        // is dropped.
        QTest::newRow("limite bajado, 700 de sobra") << 3 << 2 << false << QList<int>{3, 4, 5} << true;
        QTest::newRow("limite bajado, 700 que no alcanzan") << 1 << 2 << false << QList<int>{} << false;
    }
    void colaLlena() {
        QFETCH(int, supervisiones);
        QFETCH(int, sobranAntes);
        QFETCH(bool, nuevoEsSupervision);
        QFETCH(QList<int>, descartados);
        QFETCH(bool, guardado);
        // The queue is filled under a raised limit and then the limit drops to 10, so sobranAntes
        // rows start above it.
        const int total = 10 + sobranAntes;
        cfg.MaxEventosCola = total;
        QList<qint64> ids;
        for (int i = 0; i < total; ++i)
            ids << ((i >= 3 && i < 3 + supervisiones) ? GuardaSupervision() : Guarda());
        QVERIFY(log->Pendientes().isEmpty());
        cfg.MaxEventosCola = 10;
        pedidos = 0;

        // Code 131 marks the newcomer in the refusal line.
        const qint64 nuevo = nuevoEsSupervision ? GuardaSupervision() : Guarda("131");
        QCOMPARE(nuevo > 0, guardado);
        // SinLugar reports whether the last store was refused.
        QCOMPARE(cola->SinLugar(), !guardado);
        QList<qint64> esperados = ids;
        for (int p : descartados)
            esperados.removeOne(ids[p]);
        if (guardado)
            esperados << nuevo;
        QCOMPARE(Pendientes(), esperados);
        QCOMPARE(cola->EventosPendientes, int(esperados.size()));
        QCOMPARE(pedidos, guardado ? 1 : 0);
        QStringList lineas;
        if (!descartados.isEmpty())
            lineas << QStringLiteral("COLA LLENA (10 eventos por enviar): se descarta(n) %1 evento(s) pendiente(s) más "
                                     "viejo(s) (primero los 700 de supervisión)")
                          .arg(descartados.size());
        if (!guardado)
            lineas << QStringLiteral("COLA LLENA (10 eventos por enviar, ninguno descartable): evento NO guardado ni "
                                     "confirmado al equipo (SIA 2768 %1)")
                          .arg(nuevoEsSupervision ? "700" : "131");
        QCOMPARE(log->Pendientes(), lineas);
        // The state is count, limit and whether the base is available.
        QCOMPARE(ultimo, (EstadoCola{int(esperados.size()), 10, true}));
    }

    // Room for a whole frame at once, and the refusals of a queue that stays full under a budget.
    void colaLlenaSinLugarParaLaTrama() {
        cfg.MaxEventosCola = 10;
        for (int i = 0; i < 8; ++i)
            Guarda();
        const qint64 sup = GuardaSupervision();
        // 9 waiting + 2 needs 1 place under a limit of 10, and the single 700 gives it.
        QVERIFY(cola->HazLugar(2, "SIA 2768")); // the 700 makes way
        QCOMPARE(Pendientes().size(), 8);
        QVERIFY(!Pendientes().contains(sup));
        // 8 + 3 needs 1 place, but no 700 is left, so the call fails and drops nothing.
        QVERIFY(!cola->HazLugar(3, "SIA 2768"));
        QCOMPARE(Pendientes().size(), 8); // nothing stored, nothing dropped
        QVERIFY(Guarda() > 0);
        QVERIFY(Guarda() > 0);
        reloj.avanzaMs(10000); // a new window of full-queue lines
        // Flushes lines that are already pending before the lote signal is collected.
        log->VaciaLogPendiente();
        QStringList lineas;
        connect(log.get(), &RegistroLog::lote, this, [&](const QStringList& l) { lineas << l; });
        // 50 refusals 100 ms apart give a single full line, and the other 49 are only counted.
        for (int i = 0; i < 50; ++i) {
            QCOMPARE(Guarda(), 0);
            reloj.avanzaMs(100);
        }
        log->VaciaLogPendiente();
        QCOMPARE(lineas.size(), 1);
        QVERIFY(lineas[0].startsWith("COLA LLENA (10 eventos por enviar, ninguno descartable)"));
        // Once 10 s have passed since the window opened, RecuentaEventos brings out a summary of
        // the 49 that were counted.
        reloj.avanzaMs(5000);
        cola->RecuentaEventos();
        log->VaciaLogPendiente();
        QCOMPARE(lineas.size(), 2);
        QCOMPARE(lineas[1], QString("COLA LLENA: 49 evento(s) más NO guardado(s) ni confirmado(s) en los últimos 10 s"));
        QCOMPARE(Pendientes().size(), 10);
        QCOMPARE(ultimo, (EstadoCola{10, 10, true}));
    }

    void colaLlenaSoloEnMemoria() {
        cfg.MaxEventosCola = 10;
        for (int i = 0; i < 8; ++i)
            Guarda();
        // The counter claims the queue is full, but the table has 8 rows. The store checks the
        // table, corrects the counter to 9 and drops nothing.
        cola->EventosPendientes = 10;
        Guarda();
        QCOMPARE(Pendientes().size(), 9);
        QCOMPARE(cola->EventosPendientes, 9);
        QVERIFY(log->Pendientes().isEmpty());
    }

    void colaLlenaNoTocaEnviados() {
        cfg.MaxEventosCola = 10;
        const qint64 enviado = Guarda();
        // The oldest row is sent, so it doesn't count. After 9 more rows and a first 700 there are
        // 10 pending. The second 700 drops the first one, and the sent row is left alone.
        cola->MarcaEventoEnviado(enviado);
        for (int i = 0; i < 9; ++i)
            Guarda();
        GuardaSupervision();
        GuardaSupervision();
        QCOMPARE(Campo(enviado, "Enviado").toInt(), 1);
        QCOMPARE(Pendientes().size(), 10);
    }

    void purga_data() {
        QTest::addColumn<int>("historial");
        QTest::addColumn<int>("enviadosQuedan");
        QTest::newRow("guarda 3") << 3 << 3;
        QTest::newRow("guarda 1") << 1 << 1;
        QTest::newRow("tantos como enviados") << 5 << 5;
        QTest::newRow("mas que enviados") << 10 << 5;
        QTest::newRow("sin historial") << 0 << 0;
    }
    void purga() {
        QFETCH(int, historial);
        QFETCH(int, enviadosQuedan);
        // Keeps the newest N sent rows; 0 keeps none. Pending rows are never touched.
        cfg.MaxHistorialEnviados = historial;
        // Delivered and pending rows interleave; the oldest and the newest rows are pending.
        QList<qint64> enviados, pendientes;
        // 11 rows alternate: 6 pending at even positions and 5 sent at odd ones.
        for (int i = 0; i < 11; ++i)
            (i % 2 ? enviados : pendientes) << Guarda();
        for (qint64 id : enviados)
            cola->MarcaEventoEnviado(id);

        cola->PurgaEventosEnviados();
        QSqlQuery q(bd->Conexion());
        q.exec("SELECT Id FROM Eventos WHERE Enviado=1 ORDER BY Id");
        QList<qint64> quedan;
        while (q.next())
            quedan << q.value(0).toLongLong();
        QCOMPARE(quedan, enviados.mid(enviados.size() - enviadosQuedan));
        QCOMPARE(Pendientes(), pendientes);
        QVERIFY(log->Pendientes().isEmpty());
    }

    void marca() {
        const qint64 a = Guarda();
        const qint64 b = Guarda();
        reloj.avanzaMs(61000);
        cola->MarcaEventoEnviado(a);
        QCOMPARE(cola->EventosPendientes, 1);
        // The clock moved 61 s, so FechaEnvio is 15:44:35 + 61 s = 15:45:36.
        QCOMPARE(Campo(a, "Enviado || ' ' || FechaEnvio").toString(), QString("1 2024-01-12 15:45:36"));
        QCOMPARE(ultimo, (EstadoCola{1, 10000, true}));

        reloj.avanzaMs(1000);
        // Marking again changes neither the date nor the counter, and an unknown Id is ignored.
        cola->MarcaEventoEnviado(a);
        cola->MarcaEventoEnviado(b + 100);
        QCOMPARE(cola->EventosPendientes, 1);
        QCOMPARE(Campo(a, "FechaEnvio").toString(), QString("2024-01-12 15:45:36"));
        QCOMPARE(Pendientes(), QList<qint64>{b});

        cola->MarcaEventoEnviado(b);
        QCOMPARE(cola->EventosPendientes, 0);
        QCOMPARE(ultimo, (EstadoCola{0, 10000, true}));
        QVERIFY(log->Pendientes().isEmpty());
    }

    // Delivery marks and attempt counts skip their own fsync, and never leave the connection
    // without it: the next event still commits synchronous=FULL, even after a failed write.
    void marcasSinFsyncPropio() {
        const auto Sincronia = [&] { return bd->Escalar("PRAGMA synchronous").toInt(); };
        QCOMPARE(Sincronia(), 2);
        const qint64 a = Guarda();
        cola->SumaIntento(a);
        cola->MarcaEventoEnviado(a);
        QCOMPARE(Sincronia(), 2);
        QVERIFY(!bd->EnTransaccion());
        {
            // A second connection sees the mark and the attempt, so both were committed.
            QSqlDatabase otra = QSqlDatabase::addDatabase("QSQLITE", "otra");
            otra.setDatabaseName(dir->filePath("Kestavo.db"));
            QVERIFY(otra.open());
            QSqlQuery q(otra);
            QVERIFY(q.exec(QStringLiteral("SELECT Enviado, Intentos FROM Eventos WHERE Id=%1").arg(a)) && q.next());
            QCOMPARE(q.value(0).toInt(), 1);
            QCOMPARE(q.value(1).toInt(), 1);
        }
        QSqlDatabase::removeDatabase("otra");

        const qint64 b = Guarda();
        // The trigger aborts every update, so SumaIntento throws ErrorBD. synchronous is still 2
        // even on that failure path.
        bd->Ejecuta("CREATE TRIGGER sin_intentos BEFORE UPDATE ON Eventos BEGIN SELECT RAISE(ABORT, 'no'); END");
        QVERIFY_THROWS_EXCEPTION(ErrorBD, cola->SumaIntento(b));
        QCOMPARE(Sincronia(), 2);
    }

    void estadoMostrado_data() {
        QTest::addColumn<bool>("disponible");
        QTest::addColumn<int>("pendientes");
        QTest::addColumn<int>("mostrados");
        QTest::newRow("vacia") << true << 0 << 0;
        QTest::newRow("12") << true << 12 << 12;
        QTest::newRow("llena") << true << 10000 << 10000;
        // A negative counter is shown as 0 and also stored back as 0.
        QTest::newRow("negativo") << true << -3 << 0;
        QTest::newRow("sin base") << false << 0 << 0;
    }
    void estadoMostrado() {
        QFETCH(bool, disponible);
        QFETCH(int, pendientes);
        QFETCH(int, mostrados);
        // With BDClientesOK false, the state shows the base as unavailable.
        bd->BDClientesOK = disponible;
        cola->EventosPendientes = pendientes;
        cola->ActualizaContadorEventos();
        QCOMPARE(ultimo, (EstadoCola{mostrados, 10000, disponible}));
        QCOMPARE(cola->Estado(), ultimo);
        QVERIFY(cola->EventosPendientes >= 0);
    }

    void recuenta() {
        Guarda();
        Guarda();
        cola->EventosPendientes = 7;
        // The counter is replaced by the count from the table.
        cola->RecuentaEventos();
        QCOMPARE(cola->EventosPendientes, 2);
        QCOMPARE(ultimo, (EstadoCola{2, 10000, true}));
    }

    void baseNoDisponible() {
        Guarda();
        // The queue's queries are released, then the base is closed.
        cola->LiberaConsultas();
        bd->Cierra();
        const EstadoCola antes{-1, -1, true};
        ultimo = antes;
        // The store returns 0 and logs one line. The state is not signaled, but eventoGuardado
        // still fires and the counter keeps 1.
        QCOMPARE(cola->GuardaEvento({"SIA", "2768", "00:11:22:33:44:55", "10.0.0.1", "1", "130", "01", "005", "x", {}}),
                 qint64(0));
        QCOMPARE(log->Pendientes(),
                 QStringList("Base local no disponible: evento NO guardado en la cola (SIA 2768 130)"));
        QCOMPARE(ultimo, antes);
        QCOMPARE(pedidos, 1);
        QCOMPARE(cola->EventosPendientes, 1);

        // With the base closed, marking, purging and counting raise nothing, log nothing and leave
        // the state alone; the count is 0.
        cola->MarcaEventoEnviado(1);
        cola->PurgaEventosEnviados();
        QCOMPARE(cola->ContarEventosPendientes(), 0);
        QCOMPARE(ultimo, antes);
        QCOMPARE(log->Pendientes().size(), 1);
    }

    void errorAlGuardar() {
        // The store then fails with the driver's error text. No eventoGuardado is sent, but the
        // state is still signaled with a count of 0.
        bd->Ejecuta("DROP TABLE Eventos");
        QCOMPARE(Guarda(), qint64(0));
        QCOMPARE(log->Pendientes().size(), 1);
        QVERIFY2(log->Pendientes().first().startsWith("Error guardando evento en la cola: no such table"),
                 qPrintable(log->Pendientes().first()));
        QCOMPARE(cola->EventosPendientes, 0);
        QCOMPARE(pedidos, 0);
        QCOMPARE(ultimo, (EstadoCola{0, 10000, true}));
    }

    void siguienteEventoEIntentos() {
        QVERIFY(!cola->SiguienteEvento());
        const qint64 sup = GuardaSupervision();
        const qint64 a = cola->GuardaEvento({"NTCOM", "12345", "A1", "10.0.0.2", "3", "401", "02", "007", "t", {}});
        const qint64 b = Guarda();
        QCOMPARE(pedidos, 3);

        QList<qint64> orden;
        for (int i = 0; i < 3; ++i) {
            auto ev = cola->SiguienteEvento();
            QVERIFY(ev);
            if (ev->Id == a) {
                QCOMPARE(ev->Cuenta, QString("12345"));
                QCOMPARE(ev->Calificador, QString("3"));
                QCOMPARE(ev->Evento, QString("401"));
                QCOMPARE(ev->Particion, QString("02"));
                QCOMPARE(ev->Zona, QString("007"));
            }
            cola->SumaIntento(ev->Id);
            cola->SumaIntento(ev->Id);
            // Marking inside a transaction shows the next read left nothing open.
            QVERIFY(bd->Transaccion());
            cola->MarcaEventoEnviado(ev->Id);
            QVERIFY(bd->Confirma());
            orden << ev->Id;
        }
        // Priority 0 rows come first by Id, and then the 700: a, b, sup. Each row was given two
        // attempts.
        QCOMPARE(orden, (QList<qint64>{a, b, sup}));
        QVERIFY(!cola->SiguienteEvento());
        QCOMPARE(Campo(a, "Intentos").toInt(), 2);
        QCOMPARE(Campo(sup, "Intentos").toInt(), 2);
    }

    void reabreConexion() {
        const qint64 a = Guarda();
        QVERIFY(cola->SiguienteEvento());
        // The database is reopened on the same folder while the queue exists. Ids continue (b = a
        // + 1), the unsent a is still next, and SumaIntento works on the new connection.
        bd->InicializaBDClientes(dir->path());
        QVERIFY(bd->BDClientesOK);
        const qint64 b = Guarda();
        QCOMPARE(b, a + 1);
        QCOMPARE(cola->SiguienteEvento()->Id, a);
        cola->SumaIntento(b);
        QCOMPARE(Campo(b, "Intentos").toInt(), 1);
        QVERIFY(log->Pendientes().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstColaEventos)
#include "tst_cola_eventos.moc"
