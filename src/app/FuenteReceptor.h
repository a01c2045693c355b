#pragma once
#include <QObject>
#include <QStringList>
#include <deque>

#include "web/FuenteWeb.h"

class Receptor;

// The status service's view of the receiver, the one place that reads the core for it: the
// receiver's states as the window shows them, its counters, and the last log lines. Counts that
// need SQL are cached.
class FuenteReceptor : public QObject, public FuenteWeb {
    Q_OBJECT
public:
    static constexpr int LINEAS = 100;
    static constexpr quint64 VIGENCIA_CONTEOS_MS = 5000;

    explicit FuenteReceptor(Receptor& receptor, QObject* parent = nullptr);

    EstadoWeb Estado() override;
    QStringList UltimasLineas() override;
    PaginaCuentas Comunicadores(const PeticionCuentas& peticion) override;

private:
    void Linea(const QString& linea);
    void RevisaConteos();

    Receptor& receptor;
    std::deque<QString> lineas;
    quint64 inicio = 0;

    quint64 tickConteos = 0;
    bool conteosLeidos = false;
    int registrados = 0, silenciosos = 0;
    // The oldest pending event: its age when first seen, and when that was (monotonic ms).
    qint64 idAntiguo = 0;
    double edadAlVerlo = 0;
    quint64 tickVisto = 0;
};
