#pragma once
#include <QDateTime>
#include <QtGlobal>

// The one way time enters the receiver, so timeouts and sweeps are testable without sleeping.
class Reloj {
public:
    virtual ~Reloj() = default;
    virtual QDateTime ahora() const = 0;  // local wall time
    virtual quint64 tickMs() const = 0;   // monotonic milliseconds, never wraps
    virtual qint64 contadorNs() const = 0; // high-resolution counter in nanoseconds

    static Reloj& sistema();
};

// Test clock: time moves only when told to.
class RelojManual : public Reloj {
public:
    explicit RelojManual(const QDateTime& inicio = QDateTime(QDate(2024, 1, 12), QTime(15, 44, 35)))
        : pared(inicio) {}
    QDateTime ahora() const override { return pared; }
    quint64 tickMs() const override { return tick; }
    qint64 contadorNs() const override { return ns; }
    void avanzaMs(qint64 ms) {
        pared = pared.addMSecs(ms);
        tick += quint64(ms);
        ns += ms * 1000000;
    }
    void avanzaNs(qint64 n) { ns += n; }
    void fija(const QDateTime& t) { pared = t; }
    // Only the wall clock moves, as when daylight saving starts or the clock is set; intervals do not.
    void saltaPared(qint64 ms) { pared = pared.addMSecs(ms); }

    QDateTime pared;
    quint64 tick = 1000000;
    qint64 ns = 0;
};

// Local date-times as day numbers counted from 1899-12-30, time of day as the fraction.
double DiasDesde1899(const QDateTime& t);
QDateTime FechaDeDias(double dias);
// Seconds from a to b, both as day numbers.
inline double SegundosEntre(double a, double b) { return (b - a) * 86400.0; }
