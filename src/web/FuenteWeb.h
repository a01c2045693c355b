#pragma once
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "base/Lampara.h"
#include "store/PaginasCuentas.h"

// How many frames of one protocol ended one way (a kind when answered, a reason when refused).
struct ConteoTramas {
    QString Protocolo;
    QString Clase;
    quint64 Cuenta = 0;
};

// The receiver's state as the status service shows it, read in one go. Counters count since
// the start; times are seconds on the monotonic clock.
struct EstadoWeb {
    QString Version;
    double SegundosEnMarcha = 0;

    bool ServidorEscuchando = false;
    bool SurgardEscuchando = false;
    bool BDDisponible = false;
    bool Activo = false; // both listeners listening: the window's scanner bar sweeps
    QList<QPair<QString, int>> ConexionesPorProtocolo;
    quint64 ConexionesAceptadas = 0;
    QList<ConteoTramas> TramasAceptadas;
    QList<ConteoTramas> TramasRechazadas;

    quint64 EventosGuardados = 0;
    quint64 EventosEntregados = 0;
    quint64 EventosNoGuardados = 0;
    int EventosPendientes = 0;
    double EdadPendienteMasAntiguo = 0; // 0 when nothing is pending
    int CapacidadCola = 0;

    bool SurgardConectado = false;
    bool SurgardValidado = false;
    QString SurgardCliente;
    // Since the last heartbeat the client acknowledged, or since the start when none was.
    double SegundosDesdeHeartbeat = 0;
    // Since the last frame of any kind the client acknowledged (or since the start).
    double SegundosDesdeConfirmacion = 0;
    quint64 SurgardFallas = 0;
    int SurgardFallasSeguidas = 0;

    int ComunicadoresRegistrados = 0;
    int ComunicadoresConectados = 0;
    int ComunicadoresSilenciosos = 0;

    int Estres = 0; // the load meter's last percentage
    qint64 MemoriaResidente = 0;

    // What the main window shows, as its texts and lamps.
    QString TextoConexiones;
    QString TextoCola;
    Lampara LamparaCola = Lampara::Blanca;
    QString TextoSurgard;
    QString DetalleSurgard;
    Lampara LamparaSurgard = Lampara::Blanca;

    // Settings in force, as name and value; keys never among them.
    QList<QPair<QString, QString>> Ajustes;
};

// What the status service reads from the receiver. Every call runs on the receiver's thread and
// must be cheap: the metrics are scraped every few seconds.
class FuenteWeb {
public:
    virtual ~FuenteWeb() = default;
    virtual EstadoWeb Estado() = 0;
    // The last lines of the operator log, oldest first.
    virtual QStringList UltimasLineas() = 0;
    // One page of the communicators' registry. Throws ErrorBD, or std::runtime_error when the
    // database is not available.
    virtual PaginaCuentas Comunicadores(const PeticionCuentas& consulta) = 0;
};
