#include "base/Carga.h"

#include <cmath>

#include "base/Reloj.h"

int NivelEstres(int Porcentaje) {
    return Porcentaje >= ESTRES_ROJO ? 2 : Porcentaje >= ESTRES_AMARILLO ? 1 : 0;
}

MedidorCarga::MedidorCarga(Reloj& r) : reloj(&r) {}

MedidorCarga& MedidorCarga::global() {
    static MedidorCarga m(Reloj::sistema());
    return m;
}

qint64 MedidorCarga::CgAhora() const {
    return reloj->contadorNs();
}

qint64 MedidorCarga::CgEntra(CategoriaCarga c) {
    ++CgNivel;
    ++CgN[int(c)];
    return CgAhora();
}

void MedidorCarga::CgSale(CategoriaCarga c, qint64 T0) {
    if (CgNivel > 0)
        --CgNivel;
    // A nested section's time is already part of the outer one's.
    if (CgNivel == 0)
        CgT[int(c)] += CgAhora() - T0;
    CgRevisa();
}

void MedidorCarga::CgRevisa() {
    if (CgNivel != 0)
        return;
    const quint64 t = reloj->tickMs();
    if (CgIni == 0) {
        CgIni = t;
        return;
    }
    const quint64 trans = t - CgIni;
    if (trans < 1000)
        return;
    qint64 suma = 0;
    for (const qint64 ns : CgT)
        suma += std::llround(double(ns) / 1e6);
    // Halves go to the even neighbour (the default rounding mode).
    const int Porcentaje = int(std::lrint(double(suma) * 100.0 / double(trans)));
    UltimoPorcentaje = Porcentaje;
    try {
        emit ActualizaEstres(Porcentaje);
    } catch (...) {
        // The meter goes on measuring whatever the display did.
    }
    CgIni = t;
    CgT.fill(0);
    CgN.fill(0);
}
