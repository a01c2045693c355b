#include <QtTest>

#include "server/TramasRecientes.h"

// The memory of committed frames: it forgets on time and holds no more than its cap.
class TstTramasRecientes : public QObject {
    Q_OBJECT
private slots:
    void vigenciaYTope() {
        TramasRecientes t;
        quint64 ahora = 1000;
        t.Anota("a", ahora);
        QVERIFY(t.Contiene("a", ahora + TramasRecientes::VIGENCIA_MS - 1));
        QVERIFY(!t.Contiene("a", ahora + TramasRecientes::VIGENCIA_MS));
        QCOMPARE(t.Cantidad(), 0);

        for (int i = 0; i <= TramasRecientes::MAX_ENTRADAS; ++i)
            t.Anota(QByteArray::number(i), ahora);
        QCOMPARE(t.Cantidad(), TramasRecientes::MAX_ENTRADAS);
        QVERIFY(!t.Contiene("0", ahora)); // the oldest went first
        QVERIFY(t.Contiene("1", ahora));
        QVERIFY(t.Contiene(QByteArray::number(TramasRecientes::MAX_ENTRADAS), ahora));
        // Noting a frame it holds keeps its first moment.
        t.Anota("1", ahora + TramasRecientes::VIGENCIA_MS - 1);
        QVERIFY(!t.Contiene("1", ahora + TramasRecientes::VIGENCIA_MS));
    }
};

QTEST_GUILESS_MAIN(TstTramasRecientes)
#include "tst_tramas_recientes.moc"
