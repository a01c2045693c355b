/*
 * Drives a bucket of capacity 3 with an interval of 1000 through tables of attempt times, each
 * with whether Toma should succeed, and checks when Llena reports it full.
 */
#include <QtTest>

#include "base/CubetaFichas.h"

// The token bucket: a burst, then one token per interval, never above the capacity.
class TstCubetaFichas : public QObject {
    Q_OBJECT
private slots:
    void fichas_data() {
        QTest::addColumn<QList<quint64>>("momentos"); // one attempt at each
        QTest::addColumn<QList<bool>>("tomadas");
        QTest::newRow("ráfaga") << QList<quint64>{0, 0, 0, 0} << QList<bool>{true, true, true, false};
        // After the burst at 0, 999 is one short of the interval and fails. 1000 earns one token
        // and the second attempt at 1000 fails. 2500 is 1500 past that refill, so it has earned
        // another.
        QTest::newRow("una por intervalo") << QList<quint64>{0, 0, 0, 0, 999, 1000, 1000, 2500}
                                           << QList<bool>{true, true, true, false, false, true, false, true};
        // 100000 would earn a hundred tokens, but only three are kept, so the fourth attempt at
        // 100000 fails.
        QTest::newRow("nunca más que la capacidad") << QList<quint64>{0, 0, 0, 100000, 100000, 100000, 100000}
                                                    << QList<bool>{true, true, true, true, true, true, false};
        // A time earlier than the last one, or less than one interval after it, earns nothing:
        // 4000 and 5999 both fail after the burst at 5000.
        QTest::newRow("reloj que no avanza") << QList<quint64>{5000, 5000, 5000, 4000, 5999}
                                             << QList<bool>{true, true, true, false, false};
    }
    void fichas() {
        QFETCH(QList<quint64>, momentos);
        QFETCH(QList<bool>, tomadas);
        // The bucket starts full at the first attempt's time, so each row opens with the burst.
        CubetaFichas c(3, 1000, momentos.first());
        for (int i = 0; i < momentos.size(); ++i)
            QVERIFY2(c.Toma(momentos[i]) == tomadas[i], qPrintable(QString::number(i)));
    }
    void llena() {
        CubetaFichas c(2, 1000, 0);
        QVERIFY(c.Llena(0));
        QVERIFY(c.Toma(0));
        // One token gone and only half an interval passed is not full; a whole interval restores
        // it.
        QVERIFY(!c.Llena(500));
        QVERIFY(c.Llena(1000));
    }
};

QTEST_GUILESS_MAIN(TstCubetaFichas)
#include "tst_cubeta_fichas.moc"
