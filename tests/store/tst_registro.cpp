#include <QtTest>

#include <QSqlQuery>

#include "base/Configuracion.h"
#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "store/BaseDatos.h"
#include "store/RegistroComunicadores.h"
#include "store/ColaEventos.h"

// The communicator registry and its supervision on a real SQLite file and the test clock.
class TstRegistro : public QObject {
    Q_OBJECT

    struct Banco {
        QTemporaryDir dir;
        RelojManual reloj;
        Configuracion cfg;
        RegistroLog log{reloj};
        BaseDatos bd{log, reloj};
        ColaEventos cola{bd, cfg, log, reloj};
        RegistroComunicadores reg{bd, cola, cfg, log, reloj};
        QStringList lineas;

        Banco() {
            QObject::connect(&log, &RegistroLog::directa, [this](const QString& l) { lineas << l; });
            bd.InicializaBDClientes(dir.path());
            reg.IniciaSupervision();
        }
        QVariant Valor(const QString& sql) {
            QSqlQuery q(bd.Conexion());
            return q.exec(sql) && q.next() ? q.value(0) : QVariant();
        }
        void Ejecuta(const QString& sql) {
            QSqlQuery q(bd.Conexion());
            QVERIFY2(q.exec(sql), qPrintable(sql));
        }
        QString Fila(const QString& donde) {
            return Valor("SELECT Protocolo||'|'||Serie||'|'||Cuenta||'|'||Activo||'|'||IP||'|'||Puerto||'|'||SocketID"
                         "||'|'||Desconectado FROM Cuentas WHERE " +
                         donde)
                .toString();
        }
        double UltimaCom(const QString& donde) { return Valor("SELECT UltimaCom FROM Cuentas WHERE " + donde).toDouble(); }
        void Ntcom(const QString& serie, const QString& cuenta = "0457", int puerto = 4000, int socket = 7) {
            reg.RegistraCliente("NTCOM", serie, cuenta, "10.0.0.1", puerto, socket);
        }
        void Sia(const QString& cuenta, const QString& mac = "00:1A:2B:3C:4D:5E", int puerto = 5000, int socket = 8) {
            reg.RegistraCliente("SIA", mac, cuenta, "10.0.0.2", puerto, socket);
        }
        // One supervision run after the given silence, on the monotonic clock.
        void Supervisa(qint64 ms) {
            reloj.avanzaMs(ms);
            reg.TimSupervisionTimer();
            QElapsedTimer t;
            t.start();
            while (reg.SupervisionEnCurso() && t.elapsed() < 10000)
                QCoreApplication::processEvents();
            QVERIFY(!reg.SupervisionEnCurso());
        }
        QStringList Eventos() {
            QStringList r;
            QSqlQuery q(bd.Conexion());
            q.exec("SELECT Cuenta||' '||Calificador||Evento||' '||Particion||' '||Zona||' '||Prioridad||' '||Trama "
                   "FROM Eventos ORDER BY Id");
            while (q.next())
                r << q.value(0).toString();
            return r;
        }
    };

private slots:
    // Write-behind: first report written, repeats kept in memory and flushed 30 s after the last write
    // with the time of the latest report.
    void escrituraDiferida() {
        Banco b;
        b.Ntcom("00AA");
        QCOMPARE(b.Fila("Serie='00AA'"), QString("NTCOM|00AA|0457|SI|10.0.0.1|4000|7|0"));
        QCOMPARE(b.Valor("SELECT No FROM Cuentas WHERE Serie='00AA'").toInt(), 1);
        const double primera = b.UltimaCom("Serie='00AA'");
        b.reloj.avanzaMs(10000);
        b.Ntcom("00AA");
        const double segunda = DiasDesde1899(b.reloj.ahora());
        QVERIFY(b.reg.MapaComunicadores.value("NTCOM|00AA").Pendiente);
        QCOMPARE(b.UltimaCom("Serie='00AA'"), primera);
        b.reloj.avanzaMs(19999);
        b.reg.VuelcaPruebasVida(500, 30);
        QCOMPARE(b.UltimaCom("Serie='00AA'"), primera);
        b.reloj.avanzaMs(1);
        b.reg.VuelcaPruebasVida(500, 30);
        QCOMPARE(b.UltimaCom("Serie='00AA'"), segunda);
        QVERIFY(!b.reg.MapaComunicadores.value("NTCOM|00AA").Pendiente);
        QVERIFY(b.reg.GridPendiente);
    }

    // Write-throughs wait in one batch; a failed one undoes only itself; a received event commits the
    // batch before its own insert, so it is on disk when it is acknowledged.
    void loteDeRegistros() {
        Banco b;
        b.Ejecuta("CREATE TRIGGER falla BEFORE INSERT ON Cuentas WHEN NEW.Serie='00BB' "
                  "BEGIN SELECT RAISE(ABORT, 'fila imposible'); END");
        b.Ntcom("00AA");
        b.Ntcom("00BB");
        b.Ntcom("00CC");
        QVERIFY(b.bd.EnTransaccion());
        QVERIFY(b.lineas.contains("Error registrando cliente en Kestavo.db: fila imposible"));
        // A row that never got in leaves no entry behind: its next report writes through all the same.
        QVERIFY(!b.reg.MapaComunicadores.contains("NTCOM|00BB"));
        QVERIFY(b.cola.GuardaEvento({"NTCOM", "0457", "00AA", "10.0.0.1", "1", "130", "01", "003", "x", {}}) > 0);
        QVERIFY(!b.bd.EnTransaccion());
        QSqlDatabase otra = QSqlDatabase::addDatabase("QSQLITE", "otra");
        otra.setDatabaseName(b.dir.filePath("Kestavo.db"));
        QVERIFY(otra.open());
        {
            QSqlQuery q(otra);
            QVERIFY(q.exec("SELECT (SELECT group_concat(Serie) FROM Cuentas), (SELECT COUNT(*) FROM Eventos)") && q.next());
            QCOMPARE(q.value(0).toString(), QString("00AA,00CC"));
            QCOMPARE(q.value(1).toInt(), 1);
        }
        otra.close();
    }

    // Reports that write through at once instead of waiting.
    void escrituraDirecta_data() {
        QTest::addColumn<int>("intervalo");
        QTest::addColumn<QString>("cuenta");
        QTest::addColumn<int>("puerto");
        QTest::addColumn<int>("socket");
        QTest::addColumn<QString>("fila");
        QTest::newRow("intervalo 0") << 0 << "0457" << 4000 << 7 << "NTCOM|00AA|0457|SI|10.0.0.1|4000|7|0";
        QTest::newRow("otro puerto") << 60 << "0457" << 4001 << 7 << "NTCOM|00AA|0457|SI|10.0.0.1|4001|7|0";
        QTest::newRow("otro socket") << 60 << "0457" << 4000 << 9 << "NTCOM|00AA|0457|SI|10.0.0.1|4000|9|0";
        QTest::newRow("otra cuenta") << 60 << "0999" << 4000 << 7 << "NTCOM|00AA|0999|SI|10.0.0.1|4000|7|0";
        QTest::newRow("sin 04 guarda la cuenta") << 0 << "" << 4000 << 7 << "NTCOM|00AA|0457|SI|10.0.0.1|4000|7|0";
    }
    void escrituraDirecta() {
        QFETCH(int, intervalo);
        QFETCH(QString, cuenta);
        QFETCH(int, puerto);
        QFETCH(int, socket);
        QFETCH(QString, fila);
        Banco b;
        b.cfg.EscrituraPruebaVida = intervalo;
        b.Ntcom("00AA");
        b.reloj.avanzaMs(1000);
        b.Ntcom("00AA", cuenta, puerto, socket);
        QCOMPARE(b.Fila("Serie='00AA'"), fila);
        QCOMPARE(b.UltimaCom("Serie='00AA'"), DiasDesde1899(b.reloj.ahora()));
        QCOMPARE(b.Valor("SELECT COUNT(*) FROM Cuentas").toInt(), 1);
    }

    // SIA is known by account: a MAC seen later fills in, an empty one keeps it; no account, no row.
    void siaPorCuenta() {
        Banco b;
        b.cfg.EscrituraPruebaVida = 0;
        b.Sia("1234", "");
        b.Sia("1234");
        b.Sia("1234", "");
        QCOMPARE(b.Fila("Cuenta='1234'"), QString("SIA|00:1A:2B:3C:4D:5E|1234|SI|10.0.0.2|5000|8|0"));
        b.Sia("");
        b.Ntcom("");
        QCOMPARE(b.Valor("SELECT COUNT(*) FROM Cuentas").toInt(), 1);
    }

    // After "Borrar Registros" a communicator reporting faster than the interval comes back.
    void filaBorradaVuelve() {
        Banco b;
        b.Ntcom("00AA");
        b.Ntcom("00BB");
        b.Ejecuta("DELETE FROM Cuentas");
        b.reloj.avanzaMs(10000);
        b.Ntcom("00AA");
        b.reloj.avanzaMs(30000);
        b.reg.VuelcaPruebasVida(500, 30);
        QVERIFY(!b.reg.MapaComunicadores.contains("NTCOM|00AA"));
        b.reloj.avanzaMs(10000);
        b.Ntcom("00AA");
        QCOMPARE(b.Fila("Serie='00AA'"), QString("NTCOM|00AA|0457|SI|10.0.0.1|4000|7|0"));
        QCOMPARE(b.Valor("SELECT No FROM Cuentas WHERE Serie='00AA'").toInt(), 1);
    }

    // The end of a connection marks only its own row, even when its socket number was reused first.
    void desconexiones() {
        Banco b;
        b.Ntcom("00AA", "0457", 4000, 7);
        b.Ntcom("00BB", "0458", 4100, 9);
        b.reg.DesactivaCliente(0, "10.0.0.1", 4000);
        b.reg.DesactivaCliente(9, "10.0.0.1", 4100);
        QCOMPARE(b.reg.DesconexionesPend.size(), 1);
        // Number 7 closed, was reused by a new connection of 00CC, and only then its end was recorded.
        b.Ntcom("00CC", "0459", 4200, 7);
        b.reg.DesactivaCliente(7, "10.0.0.1", 4000);
        b.reg.VuelcaDesconexiones();
        QVERIFY(b.reg.DesconexionesPend.isEmpty());
        QCOMPARE(b.Valor("SELECT group_concat(Serie||Activo, ' ') FROM (SELECT * FROM Cuentas ORDER BY No)").toString(),
                 QString("00AANO 00BBNO 00CCSI"));
    }

    // Silence raises one 700 per communicator, judged on the monotonic clock: a wall-clock step of an
    // hour either way raises nothing for communicators that keep reporting, and the silent one still
    // gets its event within one run.
    void supervision_data() {
        QTest::addColumn<int>("salto");
        QTest::newRow("sin salto") << 0;
        QTest::newRow("reloj una hora adelante") << 3600;
        QTest::newRow("reloj una hora atras") << -3600;
    }
    void supervision() {
        QFETCH(int, salto);
        Banco b;
        b.Ntcom("00AA");
        b.Sia("1234");
        b.Ntcom("00CC", "");
        // Known from an earlier run, not heard since this start.
        b.Ejecuta("INSERT INTO Cuentas (No, Protocolo, Serie, Cuenta, IP, UltimaCom, Desconectado) "
                  "VALUES (4, 'NTCOM', '00DD', '0999', '10.0.0.4', 45000, 0)");
        b.reloj.fija(b.reloj.pared.addSecs(salto));
        // Before the receiver has run for TiempoDesconexion minutes, nobody is judged.
        for (int i = 0; i < 19; ++i) {
            b.Supervisa(30000);
            b.Ntcom("00AA");
        }
        QVERIFY(b.Eventos().isEmpty());
        // 00AA keeps reporting (in memory only); 1234 and 00CC fell silent at the start.
        b.Supervisa(30000);
        // Oldest report first.
        QCOMPARE(b.Eventos(), QStringList({"0999 1700 00 000 1 SUPERVISION NTCOM desconexión",
                                           "1234 1700 00 000 1 SUPERVISION SIA desconexión"}));
        QVERIFY(b.lineas.contains("Comunicador NTCOM 00CC sin cuenta: no se genera 700 de desconexión"));
        QVERIFY(b.lineas.contains("Evento 700 (E) de desconexión guardado en la cola: cuenta 1234 SIA MAC:00:1A:2B:3C:4D:5E"));
        QVERIFY(b.lineas.contains("Evento: 1234  E700 P00 Z000  Receptora: 01  SIA MAC:00:1A:2B:3C:4D:5E  [por enviar: 2]"));
        QVERIFY(b.lineas.contains("Supervisión: 3 evento(s) 700 de desconexión guardado(s) en la cola"));
        QCOMPARE(b.Valor("SELECT group_concat(Serie||':'||Desconectado) FROM Cuentas").toString(),
                 QString("00AA:0,00:1A:2B:3C:4D:5E:1,00CC:1,00DD:1"));
        // Marked ones are not raised again; a silent one alone logs no summary.
        b.Supervisa(10 * 60000);
        QCOMPARE(b.Eventos().size(), 3);
        QCOMPARE(b.Eventos().last(), QString("0457 1700 00 000 1 SUPERVISION NTCOM desconexión"));
        QCOMPARE(b.lineas.filter("Supervisión: ").size(), 1);
        // Its return queues the restore and clears the mark.
        b.Sia("1234");
        QCOMPARE(b.Eventos().last(), QString("1234 3700 00 000 1 SUPERVISION SIA reconexión"));
        QCOMPARE(b.Fila("Cuenta='1234'"), QString("SIA|00:1A:2B:3C:4D:5E|1234|SI|10.0.0.2|5000|8|0"));
    }

    // A mass silence: candidates come through the index, in slices that give the loop back; the
    // first events of the run are shown one by one and the rest counted.
    void supervisionPorTramos() {
        Banco b;
        b.cfg.EscrituraPruebaVida = 3600; // reports stay in memory
        const int n = 2 * RegistroComunicadores::TAMANO_TRAMO + 200;
        b.bd.Transaccion();
        for (int i = 0; i < n; ++i)
            b.Ntcom(QStringLiteral("%1").arg(i, 6, 16, QChar('0')).toUpper(), QStringLiteral("%1").arg(i, 4, 10, QChar('0')));
        b.Ntcom("VIVO", "7777"); // its row is read last
        QVERIFY(b.bd.Confirma());
        QSqlQuery plan(b.bd.Conexion());
        QVERIFY(plan.exec("EXPLAIN QUERY PLAN SELECT Protocolo, Serie, Cuenta, IP, UltimaCom, rowid FROM Cuentas"
                          " WHERE IFNULL(Desconectado,0)=0 AND UltimaCom < 1e9 AND (UltimaCom, rowid) > (0, 0)"
                          " ORDER BY UltimaCom, rowid LIMIT 500"));
        QVERIFY(plan.next());
        QVERIFY2(plan.value(3).toString().contains("IdxCuentasSupervision"), qPrintable(plan.value(3).toString()));

        b.reloj.avanzaMs(10 * 60000 - 1000);
        b.Ntcom("VIVO", "7777"); // still reporting: in memory only
        b.reloj.avanzaMs(1000);
        b.reg.TimSupervisionTimer();
        QVERIFY(b.reg.SupervisionEnCurso());
        QCOMPARE(b.Eventos().size(), RegistroComunicadores::TAMANO_TRAMO);
        const int lineasAntes = int(b.lineas.size());
        b.reg.TimSupervisionTimer(); // a run at work is not started twice
        QCOMPARE(int(b.lineas.size()), lineasAntes);
        b.reloj.avanzaMs(1);
        b.Ntcom("VIVO", "7777"); // reports while the run is at work
        QTRY_VERIFY(!b.reg.SupervisionEnCurso());
        QCOMPARE(b.Eventos().size(), n);
        QCOMPARE(b.Valor("SELECT COUNT(DISTINCT Cuenta) FROM Eventos").toInt(), n);
        QCOMPARE(b.Valor("SELECT Desconectado FROM Cuentas WHERE Serie='VIVO'").toInt(), 0);
        QCOMPARE(b.lineas.filter("Evento 700 (E) de desconexión").size(), RegistroComunicadores::DETALLE_SUPERVISION);
        QVERIFY(b.lineas.contains(QStringLiteral("Supervisión: %1 evento(s) 700 más sin detalle en el log")
                                      .arg(n - RegistroComunicadores::DETALLE_SUPERVISION)));
        QVERIFY(b.lineas.contains(QStringLiteral("Supervisión: %1 evento(s) 700 de desconexión guardado(s) en la cola").arg(n)));
        b.Supervisa(30000);
        QCOMPARE(b.Eventos().size(), n);
    }

    // Events and delivery marks never ride in the registry's batch: when that batch cannot be
    // committed, the restore and the mark stand, and the log says whose registry data was lost.
    void lotePerdidoNoSeLlevaEventos() {
        Banco b;
        b.Ntcom("00AA");
        b.Supervisa(10 * 60000);
        QCOMPARE(b.Eventos().size(), 1);
        const qint64 id = b.Valor("SELECT Id FROM Eventos").toLongLong();
        // A row of 00BB makes the batch's commit fail (a deferred foreign key).
        b.Ejecuta("PRAGMA foreign_keys=ON");
        b.Ejecuta("CREATE TABLE Padre (Id INTEGER PRIMARY KEY)");
        b.Ejecuta("CREATE TABLE Hijo (P INTEGER REFERENCES Padre(Id) DEFERRABLE INITIALLY DEFERRED)");
        b.Ejecuta("CREATE TRIGGER huerfano AFTER INSERT ON Cuentas WHEN NEW.Serie='00BB' "
                  "BEGIN INSERT INTO Hijo VALUES (99); END");
        b.Ntcom("00BB");
        b.Ntcom("00AA"); // back after its silence: the restore commits the batch first
        QVERIFY(b.lineas.contains("Error registrando cliente en Kestavo.db: FOREIGN KEY constraint failed (se perdieron "
                                  "los datos de 2 comunicador(es); se releen en su próximo reporte)"));
        QCOMPARE(b.Eventos().last(), QString("0457 3700 00 000 1 SUPERVISION NTCOM reconexión"));
        QCOMPARE(b.Valor("SELECT Desconectado FROM Cuentas WHERE Serie='00AA'").toInt(), 0);
        QVERIFY(b.reg.MapaComunicadores.value("NTCOM|00BB").Reescribir);

        b.Ntcom("00BB");
        b.cola.MarcaEventoEnviado(id);
        QCOMPARE(b.lineas.filter("FOREIGN KEY constraint failed").size(), 2);
        QCOMPARE(b.Valor(QStringLiteral("SELECT Enviado FROM Eventos WHERE Id=%1").arg(id)).toInt(), 1);
        QCOMPARE(b.Valor("SELECT COUNT(*) FROM Cuentas WHERE Serie='00BB'").toInt(), 0);
        b.Ejecuta("DROP TRIGGER huerfano");
        b.Ntcom("00BB"); // written through again
        b.bd.ConfirmaLote();
        QCOMPARE(b.Valor("SELECT COUNT(*) FROM Cuentas WHERE Serie='00BB'").toInt(), 1);
    }

    void supervisionApagada() {
        Banco b;
        b.cfg.TiempoDesconexion = 0;
        b.Ntcom("00AA");
        b.Ejecuta("INSERT INTO Eventos (FechaHora, Enviado) VALUES ('x', 0)");
        b.Supervisa(60 * 60000);
        QCOMPARE(b.Eventos().size(), 1);
        QCOMPARE(b.cola.EventosPendientes, 1); // recounted all the same
    }

    // Events that cannot be stored leave their rows unmarked and are reported once per change.
    void eventosNoGuardados() {
        Banco b;
        b.Ntcom("00AA", "0001");
        b.Ntcom("00BB", "0002");
        b.Ejecuta("ALTER TABLE Eventos RENAME TO Otros");
        b.Supervisa(10 * 60000);
        b.Supervisa(30000);
        QCOMPARE(b.lineas.filter("2 comunicador(es) desconectado(s) pendiente(s): no se pudo guardar el 700 en la cola")
                     .size(),
                 1);
        QCOMPARE(b.Valor("SELECT SUM(Desconectado) FROM Cuentas").toInt(), 0);
        b.Ejecuta("ALTER TABLE Otros RENAME TO Eventos");
        b.Supervisa(30000);
        QCOMPARE(b.Eventos().size(), 2);
        QCOMPARE(b.reg.UltimoPendientes, 0);
    }

    // A 700 whose mark cannot be written is undone with it; the others of the run stay.
    void eventoSinMarcaSeDeshace() {
        Banco b;
        b.Ntcom("00AA", "0001");
        b.Ntcom("00BB", "0002");
        b.Ntcom("00CC", "0003");
        b.Ejecuta("CREATE TRIGGER falla BEFORE UPDATE OF Desconectado ON Cuentas WHEN NEW.Serie='00BB' "
                  "BEGIN SELECT RAISE(ABORT, 'marca imposible'); END");
        b.Supervisa(10 * 60000);
        QCOMPARE(b.Eventos(), QStringList({"0001 1700 00 000 1 SUPERVISION NTCOM desconexión",
                                           "0003 1700 00 000 1 SUPERVISION NTCOM desconexión"}));
        QCOMPARE(b.cola.EventosPendientes, 2);
        QVERIFY(b.lineas.contains("Error enviando 700 de desconexión: marca imposible"));
        QVERIFY2(b.lineas.contains("Supervisión: 2 evento(s) 700 de desconexión guardado(s) en la cola"), qPrintable(b.lineas.join("\n")));
        QCOMPARE(b.Valor("SELECT group_concat(Serie||':'||Desconectado) FROM Cuentas").toString(),
                 QString("00AA:1,00BB:0,00CC:1"));
    }

    // A restore that cannot be stored keeps the mark and is tried again at the next report.
    void restauracionReintentada() {
        Banco b;
        b.cfg.EscrituraPruebaVida = 60;
        b.Ntcom("00AA");
        b.Supervisa(10 * 60000);
        QCOMPARE(b.Eventos().size(), 1);
        b.Ejecuta("ALTER TABLE Eventos RENAME TO Otros");
        b.Ntcom("00AA");
        QVERIFY(!b.reg.MapaComunicadores.contains("NTCOM|00AA"));
        QCOMPARE(b.Valor("SELECT Desconectado FROM Cuentas").toInt(), 1);
        b.Ejecuta("ALTER TABLE Otros RENAME TO Eventos");
        b.Ntcom("00AA");
        QCOMPARE(b.Eventos().last(), QString("0457 3700 00 000 1 SUPERVISION NTCOM reconexión"));
        QCOMPARE(b.Valor("SELECT Desconectado FROM Cuentas").toInt(), 0);
    }
};

QTEST_GUILESS_MAIN(TstRegistro)
#include "tst_registro.moc"
