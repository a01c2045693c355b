#pragma once
#include <QHash>
#include <QObject>
#include <QStringList>
#include <array>
#include <functional>
#include <vector>

class Reloj;

// The operator log: lines wait in LogPendiente and reach the console in batches; connection
// storms are limited to LOG_RAFAGA_MAX detail lines per kind and window, and so is every other
// kind of line a peer can cause (Limita).
class RegistroLog : public QObject {
    Q_OBJECT
public:
    static constexpr int LOG_PENDIENTE_MAX = 1000;
    static constexpr int LOG_RAFAGA_MAX = 20;
    // Detail lines one source may take of a kind's budget in one window (a quarter of it, at
    // least this many), so that one noisy address cannot hide the others.
    static constexpr int LOG_RAFAGA_FUENTE = 5;
    // Budget of the lines of accepted frames and stored events: a busy receiver shows them all.
    static constexpr int LOG_RAFAGA_EVENTOS = 200;
    // Sources counted one by one per kind and window; the rest are counted together.
    static constexpr int LOG_FUENTES_MAX = 256;
    static const std::array<const char*, 3> NOMBRE;

    explicit RegistroLog(Reloj& reloj, QObject* parent = nullptr);

    void Log(const QString& Texto);
    void VaciaLogPendiente();
    bool DetalleRafaga(int Tipo);
    void RevisaRafaga();
    // Counts one line of kind `Clase` (from `Fuente`, a peer's address, when given) and answers
    // whether it may be logged: at most `maximo` per kind and a quarter of it per source in one
    // burst window. `Clase` is a fixed text of the caller, never a peer's. When the window closes, one summary line per kind says how many were held
    // back and which sources sent most.
    bool Limita(const QString& Clase, const QString& Fuente = {}, int maximo = LOG_RAFAGA_MAX);

    // Lines wait in the list only between the window's creation and its close.
    void CreaPendiente() { pendienteActivo = true; }
    void LiberaPendiente() {
        pendienteActivo = false;
        LogPendiente.clear();
    }
    const QStringList& Pendientes() const { return LogPendiente; }

    // Number of connections held by the communicator listener, for the burst summaries.
    std::function<int()> ConexionesAbiertas;

signals:
    void lote(const QStringList& lineas); // a batch for the console
    void directa(const QString& linea);   // straight into the console (no list)

private:
    struct Presupuesto {
        QString clase;
        int maximo = LOG_RAFAGA_MAX;
        int cuenta = 0, mostradas = 0, ocultas = 0;
        QHash<QString, int> porFuente; // lines of each source in the window
        int otrasFuentes = 0;          // lines of sources past LOG_FUENTES_MAX
    };
    void ResumePresupuestos();

    Reloj& reloj;
    bool pendienteActivo = false;
    QStringList LogPendiente;
    int Descartadas = 0; // lines dropped at the ceiling since the last batch
    std::vector<Presupuesto> Presupuestos; // in order of first use within the window
    quint64 RafagaIni = 0;
    std::array<int, 3> RafagaCuenta{};
    std::array<int, 3> RafagaOcultas{};
};
