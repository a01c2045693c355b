/*
 * Tests BaseDatos on four jobs: building a fresh Kestavo.db, migrating a file with the older
 * column layout, reporting a failed open, and the SQL helpers and transaction calls. init gives
 * each test a new RegistroLog whose lines stay pending, so success is checked as an empty
 * Pendientes() and a failure as one pending line. The helpers Columnas and Lista read through the
 * connection that BaseDatos exposes. In this way they check the schema and the stored values
 * directly, not through the class under test.
 */
#include <QtTest>

#include <QSqlError>
#include <QSqlQuery>

#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "store/BaseDatos.h"

namespace {
// Every open-failure line must begin with this text and carry a non-empty reason after it.
const QString PREFIJO = QStringLiteral("No se pudo abrir la base local de clientes (Kestavo.db): ");

// Schema of files written before UltimaCom, Desconectado, Prioridad and the SIA columns existed.
void CreaArchivoViejo(const QString& ruta) {
    {
        // The named connection "viejo" keeps this build apart from the connection BaseDatos opens
        // later. The inner block destroys db and q before removeDatabase runs, because Qt wants no
        // live handles on a connection that is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "viejo");
        db.setDatabaseName(ruta);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // The Eventos rows vary the code, the case of the text and the sent flag so the priority
        // backfill can be checked row by row. The test expects 1 only for unsent 700 rows whose
        // text starts with "supervision" in any case: rows 1 and 5.
        const char* sentencias[] = {
            "CREATE TABLE Cuentas (No INTEGER, Protocolo VARCHAR(6), Serie VARCHAR(20), Cuenta VARCHAR(10), "
            "FechaCom VARCHAR(15), HoraCom VARCHAR(10), Activo VARCHAR(2), IP VARCHAR(40), Puerto INTEGER, "
            "SocketID INTEGER)",
            "INSERT INTO Cuentas VALUES (1, 'SIA', '00:11:22:33:44:55', '2768', '12-ene-2024', '10:00:00', 'SI', "
            "'10.0.0.1', 5000, 7)",
            "INSERT INTO Cuentas VALUES (2, 'NTCOM', 'A1', '1234', '12-ene-2024', '10:00:01', 'SI', '10.0.0.2', "
            "5001, 8)",
            "CREATE TABLE Eventos (Id INTEGER PRIMARY KEY AUTOINCREMENT, FechaHora VARCHAR(19) NOT NULL, "
            "Protocolo VARCHAR(6), Cuenta VARCHAR(10), Serie VARCHAR(20), IP VARCHAR(40), Calificador VARCHAR(1), "
            "Evento VARCHAR(3), Particion VARCHAR(2), Zona VARCHAR(3), Trama VARCHAR(255), "
            "Enviado INTEGER NOT NULL DEFAULT 0, FechaEnvio VARCHAR(19), Intentos INTEGER NOT NULL DEFAULT 0)",
            "INSERT INTO Eventos (FechaHora, Evento, Trama, Enviado) VALUES "
            "('2024-01-12 10:00:00', '700', 'SUPERVISION SIA desconexión', 0), "
            "('2024-01-12 10:00:01', '700', 'SUPERVISION SIA reconexión', 1), "
            "('2024-01-12 10:00:02', '700', 'otra cosa', 0), "
            "('2024-01-12 10:00:03', '602', 'SUPERVISION', 0), "
            "('2024-01-12 10:00:04', '700', 'supervision NTCOM desconexión', 0)",
        };
        // A failing statement prints the driver's error text.
        for (const char* s : sentencias)
            QVERIFY2(q.exec(s), qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase("viejo");
}

// Returns "name type" for each column in declaration order (ORDER BY cid), so one comparison
// checks names, order and declared types together.
QStringList Columnas(BaseDatos& bd, const QString& tabla) {
    QSqlQuery q(bd.Conexion());
    q.exec(QStringLiteral("SELECT name || ' ' || type FROM pragma_table_info('%1') ORDER BY cid").arg(tabla));
    QStringList r;
    while (q.next())
        r << q.value(0).toString();
    return r;
}

// Returns the first column of every row. Errors are not checked, so a failed query gives an empty
// list and the comparison that follows fails.
QList<QVariant> Lista(BaseDatos& bd, const QString& sql) {
    QSqlQuery q(bd.Conexion());
    q.exec(sql);
    QList<QVariant> r;
    while (q.next())
        r << q.value(0);
    return r;
}
}

class TstBaseDatos : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test, so every test starts with its own log and an empty Pendientes(); the
    // clock is not reset.
    void init() {
        log = std::make_unique<RegistroLog>(reloj);
        log->CreaPendiente();
    }

    void archivoNuevo() {
        QTemporaryDir dir;
        BaseDatos bd(*log, reloj);
        bd.InicializaBDClientes(dir.path());
        QVERIFY(bd.BDClientesOK);
        // A successful open writes no log line.
        QVERIFY(log->Pendientes().isEmpty());
        QVERIFY(QFile::exists(dir.filePath("Kestavo.db")));

        // A new file gets the full current layout: 12 columns in Cuentas and 17 in Eventos.
        QCOMPARE(Columnas(bd, "Cuentas"),
                 QStringList({"No INTEGER", "Protocolo VARCHAR(6)", "Serie VARCHAR(20)", "Cuenta VARCHAR(10)",
                              "FechaCom VARCHAR(15)", "HoraCom VARCHAR(10)", "Activo VARCHAR(2)", "IP VARCHAR(40)",
                              "Puerto INTEGER", "SocketID INTEGER", "UltimaCom REAL", "Desconectado INTEGER"}));
        QCOMPARE(Columnas(bd, "Eventos"),
                 QStringList({"Id INTEGER", "FechaHora VARCHAR(19)", "Protocolo VARCHAR(6)", "Cuenta VARCHAR(10)",
                              "Serie VARCHAR(20)", "IP VARCHAR(40)", "Calificador VARCHAR(1)", "Evento VARCHAR(3)",
                              "Particion VARCHAR(2)", "Zona VARCHAR(3)", "Trama VARCHAR(255)", "Enviado INTEGER",
                              "FechaEnvio VARCHAR(19)", "Intentos INTEGER", "Prioridad INTEGER", "DatosSIA TEXT",
                              "ExtendidosSIA TEXT"}));
        // Enviado, Intentos and Prioridad must be NOT NULL with default 0, read as
        // "default/notnull".
        QCOMPARE(Lista(bd, "SELECT dflt_value || '/' || \"notnull\" FROM pragma_table_info('Eventos') "
                           "WHERE name IN ('Enviado', 'Intentos', 'Prioridad')"),
                 QList<QVariant>({"0/1", "0/1", "0/1"}));

        // Exactly seven Idx* indexes are expected, five on Cuentas and two on Eventos.
        QCOMPARE(Lista(bd, "SELECT name || ' ' || tbl_name FROM sqlite_master WHERE type='index' "
                           "AND name LIKE 'Idx%' ORDER BY name"),
                 QList<QVariant>({"IdxCuentasCuenta Cuentas", "IdxCuentasNo Cuentas", "IdxCuentasSerie Cuentas",
                                  "IdxCuentasSocket Cuentas", "IdxCuentasSupervision Cuentas", "IdxEventosCola Eventos",
                                  "IdxEventosEnviado Eventos"}));
        // The queue index column order fits reading unsent rows by Prioridad and then Id, the
        // order the queue tests expect.
        QCOMPARE(Lista(bd, "SELECT group_concat(name) FROM pragma_index_info('IdxEventosCola')"),
                 QList<QVariant>({"Enviado,Prioridad,Id"}));
        QCOMPARE(bd.Escalar("PRAGMA journal_mode").toString(), QString("wal"));
        QCOMPARE(bd.Escalar("PRAGMA encoding").toString(), QString("UTF-8"));
        QCOMPARE(bd.Escalar("PRAGMA synchronous").toInt(), 2); // FULL
    }

    void migraArchivoViejo() {
        QTemporaryDir dir;
        CreaArchivoViejo(dir.filePath("Kestavo.db"));
        // UltimaCom values filled in during migration must equal the clock at open time, in days
        // since 1899 as a double.
        const double inicio = DiasDesde1899(reloj.ahora());
        {
            BaseDatos bd(*log, reloj);
            bd.InicializaBDClientes(dir.path());
            QVERIFY(bd.BDClientesOK);
            // Migration adds Desconectado as 0 and UltimaCom as the open time for both accounts.
            // Activo goes from 'SI' to 'NO'.
            QCOMPARE(Lista(bd, "SELECT Desconectado FROM Cuentas ORDER BY No"), QList<QVariant>({0, 0}));
            QCOMPARE(Lista(bd, "SELECT UltimaCom FROM Cuentas ORDER BY No"), QList<QVariant>({inicio, inicio}));
            QCOMPARE(Lista(bd, "SELECT Activo FROM Cuentas ORDER BY No"), QList<QVariant>({"NO", "NO"}));
            // Only rows 1 and 5 get priority 1. Row 2 is already sent, row 3 has other text and
            // row 4 has code 602.
            QCOMPARE(Lista(bd, "SELECT Prioridad FROM Eventos ORDER BY Id"), QList<QVariant>({1, 0, 0, 0, 1}));
            QCOMPARE(Columnas(bd, "Cuentas").size(), 12);
            // The three new Eventos columns follow the 14 old ones.
            QCOMPARE(Columnas(bd, "Eventos").mid(14), QStringList({"Prioridad INTEGER", "DatosSIA TEXT", "ExtendidosSIA TEXT"}));
            // Events of an older file are Contact ID events.
            QCOMPARE(Lista(bd, "SELECT COUNT(*) FROM Eventos WHERE DatosSIA IS NULL AND ExtendidosSIA IS NULL"),
                     QList<QVariant>{5});

            // What the running receiver does between starts.
            bd.Ejecuta("UPDATE Cuentas SET Activo='SI', UltimaCom=:U, Desconectado=1 WHERE No=1", {{"U", 45000.5}});
            bd.Ejecuta("INSERT INTO Eventos (FechaHora, Evento, Trama, Prioridad) "
                       "VALUES ('2024-01-12 11:00:00', '700', 'SUPERVISION SIA reconexión', 0)");
            // Closing clears BDClientesOK.
            bd.Cierra();
            QVERIFY(!bd.BDClientesOK);
        }
        // Moving the clock one hour means that refilling UltimaCom on this open would show a
        // different value.
        reloj.avanzaMs(3600000);
        BaseDatos bd(*log, reloj);
        bd.InicializaBDClientes(dir.path());
        QVERIFY(bd.BDClientesOK);
        QCOMPARE(Lista(bd, "SELECT Prioridad FROM Eventos ORDER BY Id"), QList<QVariant>({1, 0, 0, 0, 1, 0}));
        // Activo is reset to NO again on this open, even though account 1 was set to SI.
        QCOMPARE(Lista(bd, "SELECT Activo FROM Cuentas ORDER BY No"), QList<QVariant>({"NO", "NO"}));
        // Existing UltimaCom and Desconectado values survive the reopen: 45000.5 and 1 for account
        // 1, unchanged for account 2.
        QCOMPARE(Lista(bd, "SELECT UltimaCom FROM Cuentas ORDER BY No"), QList<QVariant>({45000.5, inicio}));
        QCOMPARE(Lista(bd, "SELECT Desconectado FROM Cuentas ORDER BY No"), QList<QVariant>({1, 0}));
        QVERIFY(log->Pendientes().isEmpty());
    }

    // There are two ways to fail: the file exists but is not a database, or the folder path runs
    // through a regular file.
    void noSeAbre_data() {
        QTest::addColumn<bool>("basura");
        QTest::newRow("no es una base") << true;
        QTest::newRow("carpeta imposible") << false;
    }
    void noSeAbre() {
        QFETCH(bool, basura);
        QTemporaryDir dir;
        QString carpeta = dir.path();
        if (basura) {
            QFile f(dir.filePath("Kestavo.db"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 4096 filler bytes with no database header.
            f.write(QByteArray(4096, '\x5a'));
        } else {
            QFile f(dir.filePath("archivo"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The parent "archivo" is a regular file, so "archivo/sub" can never be created.
            carpeta = dir.filePath("archivo/sub");
        }
        BaseDatos bd(*log, reloj);
        bd.InicializaBDClientes(carpeta);
        QVERIFY(!bd.BDClientesOK);
        // Exactly one line is logged: the prefix followed by a non-empty reason.
        QCOMPARE(log->Pendientes().size(), 1);
        QVERIFY2(log->Pendientes().first().startsWith(PREFIJO), qPrintable(log->Pendientes().first()));
        QVERIFY(log->Pendientes().first().size() > PREFIJO.size());
    }

    void ayudantes() {
        QTemporaryDir dir;
        BaseDatos bd(*log, reloj);
        bd.InicializaBDClientes(dir.path());
        QVERIFY(bd.BDClientesOK);
        const QString ins = "INSERT INTO Cuentas (No, Cuenta, Puerto) VALUES (:N, :C, :P)";
        // Parameter names work with or without the leading colon. The quote in "00'1" round-trips
        // because the value is bound. The return value is the count of affected rows.
        QCOMPARE(bd.Ejecuta(ins, {{":N", 1}, {"C", "00'1"}, {"P", 80}}), 1);
        QCOMPARE(bd.Escalar("SELECT Cuenta FROM Cuentas WHERE No=:N", {{"N", 1}}).toString(), QString("00'1"));
        // A query with no row gives an invalid QVariant.
        QVERIFY(!bd.Escalar("SELECT Cuenta FROM Cuentas WHERE No=2").isValid());

        QVERIFY(bd.Transaccion());
        QVERIFY(bd.EnTransaccion());
        bd.Ejecuta(ins, {{"N", 2}, {"C", "2"}, {"P", 81}});
        QVERIFY(bd.Deshace());
        QVERIFY(!bd.EnTransaccion());
        QVERIFY(bd.Transaccion());
        bd.Ejecuta(ins, {{"N", 3}, {"C", "3"}, {"P", 82}});
        QVERIFY(bd.Confirma());
        QVERIFY(!bd.EnTransaccion());
        QCOMPARE(Lista(bd, "SELECT No FROM Cuentas ORDER BY No"), QList<QVariant>({1, 3}));
        // An UPDATE without WHERE touches both remaining rows and returns 2.
        QCOMPARE(bd.Ejecuta("UPDATE Cuentas SET Activo='SI'"), 2);

        // SQL errors come as ErrorBD, and its text names the offending table.
        try {
            bd.Ejecuta("INSERT INTO NoExiste VALUES (1)");
            QFAIL("sin error");
        } catch (const ErrorBD& e) {
            QVERIFY2(QString(e.what()).contains("NoExiste"), e.what());
        }
    }

private:
    // The manual clock lives as long as the test object, so time moved by one test carries into
    // later ones.
    RelojManual reloj;
    std::unique_ptr<RegistroLog> log;
};

QTEST_GUILESS_MAIN(TstBaseDatos)
#include "tst_base_datos.moc"
