/*
 * Checks LeePaginaCuentas and LeePendienteMasAntiguo against a real SQLite file. initTestCase
 * fills Cuentas once with 250 rows that every test then only reads. The paging cases check page
 * clamping, a fallback sort column, and a filter on Cuenta and Serie that matches LIKE's own
 * characters literally, with 50 rows per page by default. Another test walks pages of 17 rows over
 * a column full of ties, and the last one picks the oldest unsent event.
 */
#include <QtTest>

#include <QSqlQuery>

#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "store/BaseDatos.h"
#include "store/PaginasCuentas.h"

// Pages of the registry for the browser, on a real SQLite file.
class TstPeticionCuentas : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    RelojManual reloj;
    RegistroLog log{reloj};
    BaseDatos bd{log, reloj};

    // Collects each row's Cuenta in page order, the values the cases compare.
    QStringList Cuentas(const PaginaCuentas& p) {
        QStringList r;
        for (const FilaCuenta& f : p.Filas)
            r << f.Cuenta;
        return r;
    }

private slots:
    void initTestCase() {
        bd.InicializaBDClientes(dir.path());
        QVERIFY(bd.BDClientesOK);
        // The 250 inserts share one transaction: serials run from SER999 (i=1) down to SER750
        // (i=250), except "AB%_7" for i=7, SocketID is 300-i, and every tenth row is disconnected.
        QVERIFY(bd.Transaccion());
        // 250 rows; accounts 0001..0250, serials that also hold LIKE's own characters.
        for (int i = 1; i <= 250; ++i)
            bd.Ejecuta("INSERT INTO Cuentas (No, Protocolo, Serie, Cuenta, Activo, IP, Puerto, SocketID, Desconectado) "
                       "VALUES (:N, :P, :S, :C, 'SI', '127.0.0.1', :Pu, :So, :D)",
                       {{"N", i},
                        {"P", i % 2 ? "SIA" : "NTCOM"},
                        {"S", i == 7 ? QStringLiteral("AB%_7") : QStringLiteral("SER%1").arg(1000 - i)},
                        {"C", QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'))},
                        {"Pu", 5000 + i},
                        {"So", 300 - i},
                        {"D", i % 10 == 0 ? 1 : 0}});
        QVERIFY(bd.Confirma());
    }

    void paginas_data() {
        QTest::addColumn<QString>("filtro");
        QTest::addColumn<QString>("orden");
        QTest::addColumn<bool>("desc");
        QTest::addColumn<int>("pagina");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("paginaLeida");
        QTest::addColumn<QString>("ordenUsado");
        QTest::addColumn<QStringList>("primeras");
        QTest::newRow("primera") << "" << "No" << false << 1 << 250 << 1 << "No" << QStringList{"0001", "0002"};
        QTest::newRow("ultima") << "" << "No" << false << 5 << 250 << 5 << "No" << QStringList{"0201", "0202"};
        // Page 99 lies past the five pages and reads page 5, while -3 reads page 1.
        QTest::newRow("mas alla del final") << "" << "No" << false << 99 << 250 << 5 << "No" << QStringList{"0201"};
        QTest::newRow("negativa") << "" << "No" << false << -3 << 250 << 1 << "No" << QStringList{"0001"};
        // SocketID falls as No rises, so descending order starts at account 0001 (socket 299).
        QTest::newRow("por socket desc") << "" << "SocketID" << true << 1 << 250 << 1 << "SocketID"
                                         << QStringList{"0001", "0002"};
        // "AB%_7" sorts before every "SER" serial, and SER750 (i=250) comes before SER751 (i=249).
        QTest::newRow("por serie") << "" << "Serie" << false << 1 << 250 << 1 << "Serie"
                                   << QStringList{"0007", "0250", "0249"};
        // An unknown column falls back to No but keeps the descending flag, so 0250 comes first;
        // the table stays intact, as checked below.
        QTest::newRow("columna fuera de la lista") << "" << "No; DROP TABLE Cuentas" << true << 1 << 250 << 1 << "No"
                                                   << QStringList{"0250"};
        // "024" matches account 0024 and 0240 through 0249, 11 rows in all; no serial contains it.
        QTest::newRow("filtro por cuenta") << "024" << "No" << false << 1 << 11 << 1 << "No"
                                           << QStringList{"0024", "0240", "0241"};
        // SER990 through SER999 belong to i=1 through 10, but i=7 has a different serial, leaving
        // 9 rows.
        QTest::newRow("filtro por serie") << "SER99" << "Cuenta" << false << 1 << 9 << 1 << "Cuenta"
                                          << QStringList{"0001", "0002"};
        // Only the serial of i=7 holds "%_", so the match is literal rather than a wildcard.
        QTest::newRow("comodines literales") << "%_" << "No" << false << 1 << 1 << 1 << "No" << QStringList{"0007"};
        // A lone quote matches nothing and raises no error: total 0, still page 1.
        QTest::newRow("comilla") << "'" << "No" << false << 1 << 0 << 1 << "No" << QStringList{};
    }
    void paginas() {
        QFETCH(QString, filtro);
        QFETCH(QString, orden);
        QFETCH(bool, desc);
        QFETCH(int, pagina);
        QFETCH(int, total);
        QFETCH(int, paginaLeida);
        QFETCH(QString, ordenUsado);
        QFETCH(QStringList, primeras);
        PeticionCuentas c;
        c.Filtro = filtro;
        c.Orden = orden;
        c.Descendente = desc;
        c.Pagina = pagina;
        const PaginaCuentas p = LeePaginaCuentas(bd, c);
        QCOMPARE(p.Total, total);
        QCOMPARE(p.Pagina, paginaLeida);
        QCOMPARE(p.Orden, ordenUsado);
        // Page count is ceil(total/50) with a minimum of 1: 250 gives 5, and 0 gives 1.
        QCOMPARE(p.Paginas, qMax(1, (total + 49) / 50));
        // Row count is the remainder capped at 50: 250 - 4*50 = 50 on page 5, and 11 on page 1 for
        // the filtered case.
        QCOMPARE(p.Filas.size(), qMin(50, total - (paginaLeida - 1) * 50));
        QCOMPARE(Cuentas(p).mid(0, primeras.size()), primeras);
        // The row count is checked after every case, the injected order text included.
        QCOMPARE(bd.Escalar("SELECT COUNT(*) FROM Cuentas").toInt(), 250);
    }

    // Pages cover every row once, also where the sort column has ties.
    void paginasSinSolape() {
        QSet<QString> vistas;
        PeticionCuentas c;
        // Desconectado holds only 0 or 1 here (225 rows at 0), so pages have to split ties
        // consistently to avoid repeats and gaps.
        c.Orden = "Desconectado";
        // 15 pages of 17 rows cover 255 slots, enough for the 250 rows.
        c.PorPagina = 17;
        for (c.Pagina = 1; c.Pagina <= 15; ++c.Pagina)
            for (const QString& cuenta : Cuentas(LeePaginaCuentas(bd, c)))
                vistas.insert(cuenta);
        QCOMPARE(vistas.size(), 250);
    }

    void pendienteMasAntiguo() {
        // An empty Eventos gives Id 0.
        QCOMPARE(LeePendienteMasAntiguo(bd).Id, 0);
        // Events are stamped 15:40, 15:41 and 15:42; the first is already sent, so the expected
        // oldest pending one is the 15:41 event with Id 2.
        for (int i = 0; i < 3; ++i)
            bd.Ejecuta("INSERT INTO Eventos (FechaHora, Enviado, Prioridad) VALUES (:F, :E, :P)",
                       {{"F", QStringLiteral("2024-01-12 15:4%1:00").arg(i)}, {"E", i == 0 ? 1 : 0}, {"P", i == 1 ? 1 : 0}});
        const PendienteAntiguo p = LeePendienteMasAntiguo(bd);
        QCOMPARE(p.Id, 2);
        QCOMPARE(p.FechaHora, QStringLiteral("2024-01-12 15:41:00"));
    }
};

QTEST_GUILESS_MAIN(TstPeticionCuentas)
#include "tst_paginas_cuentas.moc"
