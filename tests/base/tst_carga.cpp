/*
 * Drives MedidorCarga with RelojManual, so every busy and idle span is exact. The porcentaje test
 * times one CgSeccion per pair of spans and checks which percentages ActualizaEstres emits. The
 * anidadoYExcepcion test checks that nested sections and a thrown exception keep CgNivel and the
 * per-category times in CgT, which are kept in nanoseconds. The nivel test checks the thresholds
 * of NivelEstres.
 */
#include <QtTest>

#include <stdexcept>

#include "base/Carga.h"
#include "base/Reloj.h"

// The load meter on the test clock.
class TstCarga : public QObject {
    Q_OBJECT
private slots:
    void porcentaje_data() {
        QTest::addColumn<QList<int>>("secciones"); // pairs: idle ms before, busy ms
        QTest::addColumn<QList<int>>("vistos");
        QTest::newRow("inactivo") << QList<int>{1000, 0} << QList<int>{0};
        QTest::newRow("60 %") << QList<int>{0, 600, 400, 0} << QList<int>{60};
        QTest::newRow("95 %") << QList<int>{0, 950, 50, 0} << QList<int>{95};
        // 200 + 300 ms busy out of 100 + 200 + 100 + 300 + 300 = 1000 ms gives 50.
        QTest::newRow("varios handlers") << QList<int>{100, 200, 100, 300, 300, 0} << QList<int>{50};
        QTest::newRow("una sección de 2,5 s") << QList<int>{0, 2500} << QList<int>{100};
        // The first section ends at 800 ms, before a second has passed, so it emits nothing; the
        // empty one at 2000 ms emits 300 / 2000 = 15.
        QTest::newRow("ventana de 2 s") << QList<int>{500, 300, 1200, 0} << QList<int>{15};
        // Each emitted value starts a new window: 500 of the first 1000 ms, then 910 of the next
        // 1000 ms.
        QTest::newRow("dos ventanas") << QList<int>{0, 500, 500, 0, 0, 910, 90, 0} << QList<int>{50, 91};
        // A section that ends before a second has passed emits nothing.
        QTest::newRow("antes del segundo nada") << QList<int>{0, 900} << QList<int>{};
    }
    void porcentaje() {
        QFETCH(QList<int>, secciones);
        QFETCH(QList<int>, vistos);
        RelojManual reloj;
        MedidorCarga m(reloj);
        QList<int> mostrados;
        connect(&m, &MedidorCarga::ActualizaEstres, this, [&](int p) { mostrados << p; });
        m.CgRevisa(); // the first window starts here
        for (int i = 0; i < secciones.size(); i += 2) {
            reloj.avanzaMs(secciones[i]);
            // The section counts as busy from its construction until the loop body ends, spanning
            // the second value of the pair.
            CgSeccion s(CategoriaCarga::Msg, m);
            reloj.avanzaMs(secciones[i + 1]);
        }
        QCOMPARE(mostrados, vistos);
    }

    // Only the outermost section counts, into its own category; a throwing handler still leaves.
    void anidadoYExcepcion() {
        RelojManual reloj;
        MedidorCarga m(reloj);
        m.CgRevisa();
        {
            CgSeccion exterior(CategoriaCarga::Msg, m);
            reloj.avanzaMs(70);
            {
                CgSeccion interior(CategoriaCarga::Sg, m);
                reloj.avanzaMs(30);
            }
            QCOMPARE(m.CgNivel, 1);
        }
        // The outer 70 ms plus the inner 30 ms are all counted once, in Msg: 100 ms is 100000000
        // ns.
        QCOMPARE(m.CgT[int(CategoriaCarga::Msg)], qint64(100) * 1000000);
        QCOMPARE(m.CgT[int(CategoriaCarga::Sg)], qint64(0));
        try {
            CgSeccion s(CategoriaCarga::Tim, m);
            reloj.avanzaMs(20);
            throw std::runtime_error("falla");
        } catch (const std::exception&) {
        }
        // The section's destructor ran during unwinding, so the level is back to 0.
        QCOMPARE(m.CgNivel, 0);
        QCOMPARE(m.CgT[int(CategoriaCarga::Tim)], qint64(20) * 1000000);
        m.CgSale(CategoriaCarga::Log, reloj.contadorNs()); // an unmatched leave never goes below 0
        QCOMPARE(m.CgNivel, 0);
    }

    void nivel_data() {
        QTest::addColumn<int>("porcentaje");
        QTest::addColumn<int>("nivel");
        // Up to 50 gives level 0, 51 to 90 gives 1, and 91 and above gives 2.
        for (auto [p, n] : {std::pair{0, 0}, {50, 0}, {51, 1}, {90, 1}, {91, 2}, {100, 2}})
            QTest::addRow("%d %%", p) << p << n;
    }
    void nivel() {
        QFETCH(int, porcentaje);
        QFETCH(int, nivel);
        QCOMPARE(NivelEstres(porcentaje), nivel);
    }
};

QTEST_APPLESS_MAIN(TstCarga)
#include "tst_carga.moc"
