#pragma once
#include <QtGlobal>

#include <array>
#include <bit>

namespace sim {

// Latencies in microseconds, kept as a log-linear histogram: fixed memory whatever the
// run's length, under 1% error on any percentile.
class Latencias {
public:
    void Anota(quint64 us) {
        ++cubetas[Cubeta(us)];
        ++cuenta;
        if (us > maximo)
            maximo = us;
    }
    quint64 Cuenta() const { return cuenta; }
    quint64 Maximo() const { return maximo; }

    // Smallest value with at least fraction p of the samples at or below it.
    quint64 Percentil(double p) const {
        if (cuenta == 0)
            return 0;
        const quint64 objetivo = qMax<quint64>(1, quint64(p * double(cuenta) + 0.999999));
        quint64 acumulado = 0;
        for (int i = 0; i < int(cubetas.size()); ++i) {
            acumulado += cubetas[i];
            if (acumulado >= objetivo)
                return qMin(Tope(i), maximo);
        }
        return maximo;
    }

private:
    static constexpr int SUB = 128;  // buckets per power of two above SUB
    static constexpr int GRUPOS = 40;

    static int Cubeta(quint64 v) {
        if (v < SUB)
            return int(v);
        const int e = std::bit_width(v) - 8;  // v >> e lies in [SUB, 2*SUB)
        return qMin(SUB + e * SUB + int((v >> e) - SUB), SUB * (GRUPOS + 1) - 1);
    }
    // Largest value that falls in bucket i.
    static quint64 Tope(int i) {
        if (i < SUB)
            return quint64(i);
        const int e = (i - SUB) / SUB;
        const quint64 base = quint64(SUB + (i - SUB) % SUB) << e;
        return base + ((quint64(1) << e) - 1);
    }

    std::array<quint64, SUB*(GRUPOS + 1)> cubetas{};
    quint64 cuenta = 0;
    quint64 maximo = 0;
};

}  // namespace sim
