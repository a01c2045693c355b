/*
 * Gathers operator log lines and throttles the noisy ones. Log either holds a line in LogPendiente
 * while the window exists or emits it at once through directa. VaciaLogPendiente later emits the
 * held lines as one batch through lote. DetalleRafaga and Limita count lines per kind in a window
 * of one second and say whether each may be shown. They share that window with RevisaRafaga, which
 * every one of them calls first. When the window has passed, RevisaRafaga writes the summaries of
 * what was held back and resets the counters.
 */
#include "base/RegistroLog.h"
#include "base/Carga.h"

#include "base/Reloj.h"

#include <algorithm>

const std::array<const char*, 3> RegistroLog::NOMBRE = {"Conexiones", "Desconexiones", "Cierres por Kestavo"};

RegistroLog::RegistroLog(Reloj& r, QObject* parent) : QObject(parent), reloj(r) {}

// Exceptions are swallowed, so a failing console or list never reaches the caller.
void RegistroLog::Log(const QString& Texto) {
    try {
        if (pendienteActivo) {
            LogPendiente.append(Texto);
            // The list is a ring of at most 1000 lines: the 1001st line pushes out the oldest, and
            // the loss is counted for the next batch.
            if (LogPendiente.size() > LOG_PENDIENTE_MAX) {
                LogPendiente.removeFirst();
                ++Descartadas;
            }
        } else {
            emit directa(Texto);
        }
    } catch (...) {
    }
}

void RegistroLog::VaciaLogPendiente() {
    if (LogPendiente.isEmpty())
        return;
    CgSeccion medida(CategoriaCarga::Log);
    QStringList lineas;
    // Swapping empties LogPendiente before the emit, so lines logged by a slot connected to lote
    // start a new list instead of joining this batch.
    lineas.swap(LogPendiente);
    try {
        if (Descartadas > 0) {
            // Where the dropped lines were, so that the operator knows the view has a hole.
            lineas.prepend(QStringLiteral("Registro: %1 línea(s) descartada(s) por exceso (más de %2 en espera)")
                               .arg(Descartadas)
                               .arg(LOG_PENDIENTE_MAX));
            Descartadas = 0;
        }
        emit lote(lineas);
    } catch (...) {
    }
}

void RegistroLog::RevisaRafaga() {
    const quint64 ahora = reloj.tickMs();
    // The window lasts 1000 ms of the monotonic tick. It closes only when one of these methods
    // runs, so a summary appears with the first call after the second has passed, not exactly at
    // its end.
    if (ahora - RafagaIni < 1000)
        return;
    // The three counters are reset even when nothing was hidden, so each window starts from zero.
    // A summary line is written only for a kind that hid lines.
    for (int i = 0; i < 3; ++i) {
        if (RafagaOcultas[i] > 0) {
            const int abiertas = ConexionesAbiertas ? ConexionesAbiertas() : 0;
            Log(QString::asprintf("%s: %d en el último segundo (%d sin detalle). Abiertas: %d", NOMBRE[i],
                                  RafagaCuenta[i], RafagaOcultas[i], abiertas));
        }
        RafagaCuenta[i] = 0;
        RafagaOcultas[i] = 0;
    }
    // Summaries go out before RafagaIni moves. Their own Log calls do not pass through Limita, so
    // they cannot recurse into this check.
    ResumePresupuestos();
    RafagaIni = ahora;
}

void RegistroLog::ResumePresupuestos() {
    std::vector<Presupuesto> lista;
    // Swapping clears Presupuestos, so every kind starts the new window with a fresh budget.
    lista.swap(Presupuestos);
    for (const Presupuesto& p : lista) {
        if (p.ocultas == 0)
            continue;
        QString linea = QStringLiteral("%1: %2 en el último segundo (%3 sin detalle)").arg(p.clase).arg(p.cuenta).arg(p.ocultas);
        if (!p.porFuente.isEmpty()) {
            // The busiest sources first, a few of them: the summary itself stays one short line.
            QList<std::pair<int, QString>> fuentes;
            for (auto it = p.porFuente.cbegin(); it != p.porFuente.cend(); ++it)
                fuentes.append({it.value(), it.key()});
            std::sort(fuentes.begin(), fuentes.end(),
                      [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
            QStringList partes;
            for (qsizetype i = 0; i < fuentes.size() && i < 3; ++i)
                partes << fuentes[i].second + QStringLiteral(" (%1)").arg(fuentes[i].first);
            const qsizetype resto = fuentes.size() - partes.size();
            linea += QStringLiteral(" de ") + partes.join(QStringLiteral(", "));
            // Sources past LOG_FUENTES_MAX were never named, so the count of the rest is a lower
            // bound ("más de").
            if (p.otrasFuentes > 0)
                linea += QStringLiteral(" y más de %1 dirección(es) más").arg(resto);
            else if (resto > 0)
                linea += QStringLiteral(" y %1 dirección(es) más").arg(resto);
        }
        Log(linea);
    }
}

bool RegistroLog::Limita(const QString& Clase, const QString& Fuente, int maximo) {
    // Checking the window first makes the line count in the current window and not in one that has
    // already passed.
    RevisaRafaga();
    auto it = std::find_if(Presupuestos.begin(), Presupuestos.end(), [&](const Presupuesto& p) { return p.clase == Clase; });
    if (it == Presupuestos.end()) {
        Presupuesto nuevo;
        nuevo.clase = Clase;
        nuevo.maximo = maximo;
        Presupuestos.push_back(std::move(nuevo));
        it = std::prev(Presupuestos.end());
    }
    Presupuesto& p = *it;
    ++p.cuenta;
    bool fuenteLlena = false;
    if (!Fuente.isEmpty()) {
        auto f = p.porFuente.find(Fuente);
        // A new address that arrives once 256 are tracked is only counted in otrasFuentes. Its
        // line is always hidden, so that one flood of addresses cannot grow the hash.
        if (f == p.porFuente.end() && p.porFuente.size() >= LOG_FUENTES_MAX) {
            ++p.otrasFuentes;
            fuenteLlena = true; // an address among too many: its lines count, without detail
        } else {
            if (f == p.porFuente.end())
                f = p.porFuente.insert(Fuente, 0);
            // The per-source cap is max(5, maximo / 4). With maximo 20 it is 5, so a source's 6th
            // line is hidden. With LOG_RAFAGA_EVENTOS (200) it is 50.
            fuenteLlena = ++f.value() > std::max(LOG_RAFAGA_FUENTE, p.maximo / 4);
        }
    }
    // A hidden line adds to ocultas, and that number is what the summary reports. cuenta counts
    // every line, shown or hidden.
    if (fuenteLlena || p.mostradas >= p.maximo) {
        ++p.ocultas;
        return false;
    }
    ++p.mostradas;
    return true;
}

bool RegistroLog::DetalleRafaga(int Tipo) {
    RevisaRafaga();
    // Tipo indexes the three counters named by NOMBRE, so it must be 0, 1 or 2. The first 20 of a
    // kind in a window return true; from the 21st on, each is counted as hidden.
    ++RafagaCuenta[Tipo];
    if (RafagaCuenta[Tipo] > LOG_RAFAGA_MAX)
        ++RafagaOcultas[Tipo];
    return RafagaCuenta[Tipo] <= LOG_RAFAGA_MAX;
}
