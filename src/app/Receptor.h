#pragma once
#include <QObject>
#include <QTimer>
#include <memory>

#include "base/Configuracion.h"
#include "base/RegistroLog.h"
#include "ntcom/ComandosNTCOM.h"
#include "server/EnlaceComunicadores.h"
#include "server/ManejoNTCOM.h"
#include "server/ServidorComunicadores.h"
#include "store/ColaEventos.h"
#include "store/ConsultaCuentas.h"
#include "store/RegistroComunicadores.h"
#include "surgard/PanelSurgard.h"
#include "surgard/SalidaSurgard.h"

class Reloj;
class BaseDatos;
class FuenteReceptor;
class ServidorWeb;

// The receiver without its windows: settings, log, listeners, database and queue, the periodic
// work and the start and close sequences. A view reads its states, follows its signals and gives
// the commands below; the pieces themselves stay inside.
class Receptor : public QObject, private EnlaceComunicadores {
    Q_OBJECT
public:
    explicit Receptor(Reloj& reloj, QObject* parent = nullptr);
    ~Receptor() override;

    // Start sequence: settings, database, queue count, services, timers.
    void FormShow(const QString& carpeta);
    // Close sequence: timers off, outputs stopped, pending work flushed, database closed.
    void FormClose();

    // What a view reads.
    const Configuracion& Ajustes() const { return cfg; }
    bool Saliendo() const { return saliendo; }
    // Both listeners are listening: the scanner bar sweeps.
    bool Activo() const;
    bool Escuchando() const;
    // The port the communicator listener is bound to, -1 when it does not listen.
    int PuertoComunicadores() const;
    bool BaseDisponible() const;
    ConteoConexiones Conexiones() const;
    EstadoCola Cola() const;
    EstadoSurgard Surgard() const;
    QString SecuenciaCSR() const;
    // The registry changed since the last call: a shown grid reloads.
    bool TomaGridPendiente();
    // The registry as the communicators' grid shows it, read by LeeCuentas.
    ConsultaCuentas& Cuentas() { return *cuentas; }

    // Commands a view may give.
    void IniciaServidor();
    void DetieneServidor();
    // Listening address and port for the next start of the communicator listener; never saved.
    void CambiaDireccionServidor(const QString& Direccion);
    void CambiaPuertoServidor(const QString& Puerto);
    void GuardaMostrarPruebasVida(bool Mostrar);
    void GuardaMostrarHB(bool Mostrar);
    // Checks the Sur-Gard panel's boxes and, when they pass, puts them in force.
    RevisionSurgard AplicaConfigSurgard(const QString& receptora, const QString& linea, const QString& puerto,
                                        const QString& cajaPuertoComunicadores, const QString& heartbeat);
    qint64 EventoPruebaSurgard();
    void Log(const QString& Texto);
    // Writes the registry's waiting life tests and connection ends, so that it reads current.
    void VuelcaRegistro();
    // Reloads the grid's rows. Throws ErrorBD.
    void LeeCuentas();
    // Writes the grid's rows to a CSV file; false with the reason when it could not be written.
    bool ExportaCuentas(const QString& archivo, QString& error);
    // Throws ErrorBD.
    RegistroComunicadores::Recuento CuentaRegistros();
    void BorraRegistros();
    bool EnviaComando(const QString& Serie_PE, ComandoNTCOM Comando, const QString& dato, const QString& secuencia);

signals:
    void estadoBD(bool disponible);
    void estadoServidor(bool escucha);
    void conexiones(const ConteoConexiones& conteo);
    // A frame was accepted.
    void actividad();
    void estadoCola(const EstadoCola& estado);
    void estadoSurgard(const EstadoSurgard& estado);
    // The load meter's percentage of the last second; not sent once closing.
    void estres(int Porcentaje);
    void ActualizaIONTCOM(const QString& Serie_PE, const EstadoIONTCOM& reporte);
    void CambiaCSR(const QString& CSR_sec);
    // The log's lines: in batches, or one by one outside the start and close sequences.
    void lote(const QStringList& lineas);
    void directa(const QString& linea);
    // The 500 ms sweep ran: the console is trimmed.
    void recortaConsola();
    // The load-driven maintenance ran at `ahora` (monotonic ms): a late clock catches up.
    void mantenimiento(quint64 ahora);

protected:
    // The status service's adapter reads the core's counters where they are kept.
    friend class FuenteReceptor;
    // The pieces and the periodic work: no view reaches them (tests do, through a subclass).
    void IniciaServicios();
    void TimInactividadTimer();
    void TimSupervisionTimer();
    // Tries the database again while it could not be opened; once open, pending events go out.
    void TimReabreBDTimer();
    void AbreBD();
    // Runs the overdue periodic work from the receive path, at most every 500 ms.
    void MantenimientoPorCarga() override;
    void RegistraCliente(const QString& Proto, const QString& Serie_PE, const QString& Cuenta_PE, const QString& IP,
                         int Puerto, qint32 SoketID) override;
    void DesactivaCliente(qint32 SoketID, const QString& IP, int Puerto) override;

    Reloj& reloj;
    Configuracion cfg;
    RegistroLog log;
    std::unique_ptr<BaseDatos> bd;
    std::unique_ptr<ColaEventos> cola;
    std::unique_ptr<RegistroComunicadores> registro;
    std::unique_ptr<ServidorComunicadores> servidor;
    std::unique_ptr<SalidaSurgard> surgard;
    std::unique_ptr<ConsultaCuentas> cuentas;
    std::unique_ptr<FuenteReceptor> fuenteWeb;
    std::unique_ptr<ServidorWeb> web; // the read-only status service

    bool saliendo = false;
    quint64 TickInactividad = 0;
    quint64 MantUltimo = 0;
    QTimer TimLog, TimInactividad, TimSupervision;
    QTimer TimReabreBD; // 5 s, runs only while the database could not be opened

private:
    QString carpetaBD;
};
