#pragma once
#include <QtGlobal>

// A token bucket on the monotonic clock: at most `capacidad` tokens, one more every `intervaloMs`.
class CubetaFichas {
public:
    CubetaFichas(int capacidad, quint64 intervaloMs, quint64 ahora)
        : capacidad(capacidad), intervalo(intervaloMs), fichas(capacidad), ultimo(ahora) {}

    // Takes one token when there is one.
    bool Toma(quint64 ahora) {
        Recarga(ahora);
        if (fichas == 0)
            return false;
        --fichas;
        return true;
    }
    // Full again, so no different from a new bucket: one that holds no state worth keeping.
    bool Llena(quint64 ahora) {
        Recarga(ahora);
        return fichas == capacidad;
    }

private:
    void Recarga(quint64 ahora) {
        if (ahora <= ultimo)
            return;
        const quint64 nuevas = (ahora - ultimo) / intervalo;
        if (fichas + nuevas >= quint64(capacidad)) {
            fichas = capacidad;
            ultimo = ahora;
        } else {
            fichas += int(nuevas);
            ultimo += nuevas * intervalo;
        }
    }

    int capacidad;
    quint64 intervalo;
    int fichas;
    quint64 ultimo;
};
