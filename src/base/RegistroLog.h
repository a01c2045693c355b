#pragma once
#include <QObject>
#include <QStringList>
#include <array>
#include <functional>

class Reloj;

// The operator log: lines wait in LogPendiente and reach the console in batches; connection
// storms are limited to LOG_RAFAGA_MAX detail lines per kind and window.
class RegistroLog : public QObject {
    Q_OBJECT
public:
    static constexpr int LOG_PENDIENTE_MAX = 1000;
    static constexpr int LOG_RAFAGA_MAX = 20;
    static const std::array<const char*, 3> NOMBRE;

    explicit RegistroLog(Reloj& reloj, QObject* parent = nullptr);

    void Log(const QString& Texto);
    void VaciaLogPendiente();
    bool DetalleRafaga(int Tipo);
    void RevisaRafaga();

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
    Reloj& reloj;
    bool pendienteActivo = false;
    QStringList LogPendiente;
    quint64 RafagaIni = 0;
    std::array<int, 3> RafagaCuenta{};
    std::array<int, 3> RafagaOcultas{};
};
