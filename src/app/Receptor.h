#pragma once
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

#include "base/Configuracion.h"
#include "base/Lampara.h"
#include "base/RegistroLog.h"
#include "server/EnlaceComunicadores.h"

class Reloj;
class ServidorComunicadores;
class BaseDatos;
class ColaEventos;
class SalidaSurgard;
class RegistroComunicadores;

// The receiver without its windows: settings, log, listeners, database and queue, the
// periodic work and the start and close sequences.
class Receptor : public QObject, public EnlaceComunicadores {
    Q_OBJECT
public:
    explicit Receptor(Reloj& reloj, QObject* parent = nullptr);
    ~Receptor() override;

    // Start sequence: settings, database, queue count, services, timers.
    void FormShow(const QString& carpeta);
    // Close sequence: timers off, outputs stopped, pending work flushed, database closed.
    void FormClose();
    void IniciaServicios();
    void TimInactividadTimer();
    void TimSupervisionTimer();
    // Runs the overdue periodic work from the receive path, at most every 500 ms.
    void MantenimientoPorCarga() override;
    void RegistraCliente(const QString& Proto, const QString& Serie_PE, const QString& Cuenta_PE, const QString& IP,
                         int Puerto, qint32 SoketID) override;
    void DesactivaCliente(qint32 SoketID, const QString& IP, int Puerto) override;
    // Tries the database again while it could not be opened; once open, pending events go out.
    void TimReabreBDTimer();
    // Both listeners are listening: the scanner bar sweeps.
    bool Activo() const;

    Reloj& reloj;
    Configuracion cfg;
    RegistroLog log;
    std::unique_ptr<BaseDatos> bd;
    std::unique_ptr<ColaEventos> cola;
    std::unique_ptr<RegistroComunicadores> registro;
    std::unique_ptr<ServidorComunicadores> servidor;
    std::unique_ptr<SalidaSurgard> surgard;

    bool Saliendo = false;
    quint64 TickInactividad = 0;
    quint64 MantUltimo = 0;
    // The window's clock: run when its 1 s timer is late by the given tick count; may be empty.
    std::function<void(quint64 ahora)> MantieneReloj;
    QTimer TimLog, TimInactividad, TimSupervision;
    QTimer TimReabreBD; // 5 s, runs only while the database could not be opened

signals:
    void estadoBD(Lampara lampara);
    void recortaConsola();

private:
    void AbreBD();
    QString carpetaBD;
};
