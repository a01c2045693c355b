#pragma once
#include <array>

// The scanner bar's motion: a head sweeping the strip with a trail of five dimmer lamps, or
// resting as one dim lamp where the head stopped.
struct EstadoKitt {
    static constexpr int KITT_N = 6;
    std::array<int, KITT_N> KittHist{};
    int KittPos = 0;
    int KittDir = 1;
    int ancho = 12;     // lamp width of the last step
    bool activo = false;
    bool dibujar = false; // false when the strip was too narrow to draw at this step

    // One animation step for a strip of the given width.
    void Paso(int anchoFondo, bool sweeping) {
        ancho = anchoFondo / 18 < 12 ? 12 : anchoFondo / 18;
        const int maxPos = anchoFondo - ancho;
        dibujar = maxPos >= 1;
        if (!dibujar)
            return;
        if (KittPos > maxPos)
            KittPos = maxPos;
        activo = sweeping;
        if (activo) {
            const int paso = maxPos / 50 < 3 ? 3 : maxPos / 50;
            KittPos += KittDir * paso;
            if (KittPos >= maxPos) {
                KittPos = maxPos;
                KittDir = -1;
            } else if (KittPos <= 0) {
                KittPos = 0;
                KittDir = 1;
            }
            for (int i = KITT_N - 1; i > 0; --i)
                KittHist[i] = KittHist[i - 1];
            KittHist[0] = KittPos;
        } else {
            KittHist.fill(KittPos);
        }
    }
};
