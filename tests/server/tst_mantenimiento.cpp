#include <QtTest>

#include "ReceptorPrueba.h"
#include "TramasPrueba.h"
#include "store/RegistroComunicadores.h"
#include "surgard/SalidaSurgard.h"

// The periodic work run from the receive path when traffic starves the timers, on the test clock.
class TstMantenimiento : public QObject {
    Q_OBJECT
    std::unique_ptr<ReceptorPrueba> r;

private slots:
    void init() {
        r = std::make_unique<ReceptorPrueba>();
        r->Arranca();
    }
    void cleanup() { r.reset(); }

    void umbrales() {
        ReceptorAbierto& rec = *r->rec;
        int reloj = 0;
        connect(&rec, &Receptor::mantenimiento, this, [&](quint64) { ++reloj; });
        const auto marcas = [&] {
            return QList<quint64>{rec.TickInactividad, rec.surgard->TickSurgard, rec.registro->TickSupervision};
        };
        // No event loop runs between the steps: only the maintenance moves these marks.
        r->reloj.avanzaMs(60000);
        rec.MantenimientoPorCarga();
        const quint64 t0 = r->reloj.tickMs();
        QCOMPARE(marcas(), (QList<quint64>{t0, t0, t0}));
        QCOMPARE(reloj, 1);

        const struct {
            int avance;
            bool sweep, surgard, supervision;
        } pasos[] = {
            {300, false, false, false},  // within 500 ms of the last run: nothing
            {300, false, true, false},   // 600 ms: the Sur-Gard timer (400) but not the sweep (700)
            {500, true, true, false},    // 1100 ms
            {43000, true, true, false},  // 44.1 s
            {1000, true, true, true},    // 45.1 s: supervision
        };
        quint64 sweep = t0, surgard = t0, supervision = t0;
        for (const auto& p : pasos) {
            r->reloj.avanzaMs(p.avance);
            rec.MantenimientoPorCarga();
            const quint64 t = r->reloj.tickMs();
            if (p.sweep)
                sweep = t;
            if (p.surgard)
                surgard = t;
            if (p.supervision)
                supervision = t;
            QCOMPARE(marcas(), (QList<quint64>{sweep, surgard, supervision}));
        }

        // A receive event runs it.
        r->reloj.avanzaMs(1000);
        ClienteTcp c(r->Puerto());
        c.Envia(PollSIA());
        QTRY_COMPARE(rec.MantUltimo, r->reloj.tickMs());

        // Never once closing.
        rec.saliendo = true;
        r->reloj.avanzaMs(60000);
        rec.MantenimientoPorCarga();
        QCOMPARE(rec.MantUltimo, r->reloj.tickMs() - 60000);
        rec.saliendo = false;
    }
};

QTEST_MAIN(TstMantenimiento)
#include "tst_mantenimiento.moc"
