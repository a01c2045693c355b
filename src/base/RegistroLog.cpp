#include "base/RegistroLog.h"
#include "base/Carga.h"

#include "base/Reloj.h"

const std::array<const char*, 3> RegistroLog::NOMBRE = {"Conexiones", "Desconexiones", "Cierres por Kestavo"};

RegistroLog::RegistroLog(Reloj& r, QObject* parent) : QObject(parent), reloj(r) {}

void RegistroLog::Log(const QString& Texto) {
    try {
        if (pendienteActivo) {
            LogPendiente.append(Texto);
            if (LogPendiente.size() > LOG_PENDIENTE_MAX)
                LogPendiente.removeFirst();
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
    lineas.swap(LogPendiente);
    try {
        emit lote(lineas);
    } catch (...) {
    }
}

void RegistroLog::RevisaRafaga() {
    const quint64 ahora = reloj.tickMs();
    if (ahora - RafagaIni < 1000)
        return;
    for (int i = 0; i < 3; ++i) {
        if (RafagaOcultas[i] > 0) {
            const int abiertas = ConexionesAbiertas ? ConexionesAbiertas() : 0;
            Log(QString::asprintf("%s: %d en el último segundo (%d sin detalle). Abiertas: %d", NOMBRE[i],
                                  RafagaCuenta[i], RafagaOcultas[i], abiertas));
        }
        RafagaCuenta[i] = 0;
        RafagaOcultas[i] = 0;
    }
    RafagaIni = ahora;
}

bool RegistroLog::DetalleRafaga(int Tipo) {
    RevisaRafaga();
    ++RafagaCuenta[Tipo];
    if (RafagaCuenta[Tipo] > LOG_RAFAGA_MAX)
        ++RafagaOcultas[Tipo];
    return RafagaCuenta[Tipo] <= LOG_RAFAGA_MAX;
}
