/*
 * Builds the receiver's pieces in dependency order, each taking references to the ones built
 * before it, and relays their signals as its own for the views. The receiver's own timers and the
 * receive-path maintenance drive the periodic work. FormShow reads the settings, opens the
 * database and starts the services and timers; the timers do nothing until it runs. FormClose
 * stops the timers and outputs, lets events already due run, flushes the registry and closes the
 * database. The destructor then frees the network-facing pieces before the ones they call into.
 */
#include "app/Receptor.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include "app/FuenteReceptor.h"
#include "base/Carga.h"
#include "base/Reloj.h"
#include "store/BaseDatos.h"
#include "web/ServidorWeb.h"

Receptor::Receptor(Reloj& r, QObject* parent) : QObject(parent), reloj(r), log(r) {
    // The load meter is global and outlives the receiver, so it is pointed back at the system
    // clock in the destructor.
    MedidorCarga::global().reloj = &reloj;
    log.CreaPendiente();
    bd = std::make_unique<BaseDatos>(log, reloj);
    cola = std::make_unique<ColaEventos>(*bd, cfg, log, reloj);
    registro = std::make_unique<RegistroComunicadores>(*bd, *cola, cfg, log, reloj);
    servidor = std::make_unique<ServidorComunicadores>(cfg, log, reloj);
    surgard = std::make_unique<SalidaSurgard>(cfg, *cola, *bd, log, reloj);
    cuentas = std::make_unique<ConsultaCuentas>();
    // The server stores frames through the queue and calls back through EnlaceComunicadores to
    // register, deactivate and run maintenance.
    servidor->Cola = cola.get();
    servidor->Enlace = this;
    // A new registration is allowed when there is no server or LimitaAltas is off; otherwise the
    // server's identities decide.
    registro->PermiteAlta = [this](const QString& clave, const QString& IP) {
        return !servidor || !cfg.LimitaAltas || servidor->identidades.PermiteAlta(clave, IP);
    };
    // Each stored event prompts the Sur-Gard output to try sending.
    connect(cola.get(), &ColaEventos::eventoGuardado, surgard.get(), &SalidaSurgard::PideSalidaSurgard);

    // What the views follow.
    connect(&log, &RegistroLog::lote, this, &Receptor::lote);
    connect(&log, &RegistroLog::directa, this, &Receptor::directa);
    connect(servidor.get(), &ServidorComunicadores::estadoServidor, this, &Receptor::estadoServidor);
    connect(servidor.get(), &ServidorComunicadores::conexiones, this, &Receptor::conexiones);
    connect(servidor.get(), &ServidorComunicadores::actividad, this, &Receptor::actividad);
    connect(&servidor->NTCOM, &ManejadorNTCOM::ActualizaIONTCOM, this, &Receptor::ActualizaIONTCOM);
    connect(&servidor->NTCOM, &ManejadorNTCOM::CambiaCSR, this, &Receptor::CambiaCSR);
    connect(cola.get(), &ColaEventos::estado, this, &Receptor::estadoCola);
    connect(surgard.get(), &SalidaSurgard::estado, this, &Receptor::estadoSurgard);
    // After FormClose the stress figure is no longer relayed.
    connect(&MedidorCarga::global(), &MedidorCarga::ActualizaEstres, this, [this](int p) {
        if (!saliendo)
            emit estres(p);
    });
    // The status source subscribes to this object's log signals, so it is built after those relays
    // are connected.
    fuenteWeb = std::make_unique<FuenteReceptor>(*this);
    web = std::make_unique<ServidorWeb>(*fuenteWeb, log, reloj);

    // Intervals: log flush 250 ms, connection sweep 500 ms, supervision 30 s, database retry 5 s.
    // All of them start only in FormShow.
    TimLog.setInterval(250);
    connect(&TimLog, &QTimer::timeout, &log, &RegistroLog::VaciaLogPendiente);
    TimInactividad.setInterval(500);
    connect(&TimInactividad, &QTimer::timeout, this, &Receptor::TimInactividadTimer);
    TimSupervision.setInterval(30000);
    connect(&TimSupervision, &QTimer::timeout, this, &Receptor::TimSupervisionTimer);
    TimReabreBD.setInterval(5000);
    connect(&TimReabreBD, &QTimer::timeout, this, &Receptor::TimReabreBDTimer);
}

Receptor::~Receptor() {
    MedidorCarga::global().reloj = &Reloj::sistema();
    // Cutting the link to the global meter keeps its lambda from running on a destroyed receiver.
    disconnect(&MedidorCarga::global(), nullptr, this, nullptr);
    log.ConexionesAbiertas = nullptr;
    // The grid's statement goes before the connection it runs on.
    cuentas.reset();
    // The connections go first, while everything they may call on is still alive.
    web.reset();
    surgard.reset();
    servidor.reset();
}

void Receptor::FormShow(const QString& carpeta) {
    // The settings come first, because the server address and port, the Sur-Gard output and the
    // web service all read cfg.
    cfg.LeeConfiguracion(QDir(carpeta).filePath(QStringLiteral("Kestavo.ini")), log);
    servidor->Direccion = cfg.Servidor;
    servidor->Puerto = cfg.Puerto;
    servidor->ClavesSia.Archivo = QDir(carpeta).filePath(QStringLiteral("Kestavo.claves"));
    servidor->ClavesSia.Revisa(log);
    carpetaBD = carpeta;
    AbreBD();
    // A failed open does not stop the start; the retry timer keeps trying every 5 s.
    if (!bd->BDClientesOK)
        TimReabreBD.start();
    IniciaServicios();
    web->Inicia(cfg.WebServidor, cfg.WebPuerto, cfg.WebClientesPermitidos);
    TimLog.start();
    TimInactividad.start();
    surgard->TimSurgard.start();
    registro->IniciaSupervision();
    TimSupervision.start();
}

void Receptor::AbreBD() {
    // Sent events are purged only on a successful open. estadoBD is emitted and the queue is
    // recounted either way.
    bd->InicializaBDClientes(carpetaBD);
    if (bd->BDClientesOK)
        cola->PurgaEventosEnviados();
    emit estadoBD(bd->BDClientesOK);
    cola->RecuentaEventos();
}

void Receptor::TimReabreBDTimer() {
    // Stops when closing, or when the database is already open.
    if (saliendo || bd->BDClientesOK) {
        TimReabreBD.stop();
        return;
    }
    AbreBD();
    if (!bd->BDClientesOK)
        return;
    TimReabreBD.stop();
    log.Log(QStringLiteral("Base local de clientes (Kestavo.db) abierta: se reanuda la cola de eventos"));
    // Nobody could be registered while it was closed: silence is judged from now on.
    registro->IniciaSupervision();
    // Events that waited while the database was closed are pushed out at once.
    surgard->PideSalidaSurgard();
}

void Receptor::IniciaServicios() {
    servidor->IniciaServidor();
    surgard->IniciaSurgard();
}

void Receptor::RegistraCliente(const QString& Proto, const QString& Serie_PE, const QString& Cuenta_PE,
                               const QString& IP, int Puerto, qint32 SoketID) {
    registro->RegistraCliente(Proto, Serie_PE, Cuenta_PE, IP, Puerto, SoketID);
}

void Receptor::DesactivaCliente(qint32 SoketID, const QString& IP, int Puerto) {
    registro->DesactivaCliente(SoketID, IP, Puerto);
}

bool Receptor::Activo() const {
    return servidor->escucha && surgard->Escuchando();
}

bool Receptor::Escuchando() const {
    return servidor->escucha;
}

// Returns -1 when the listener is not listening.
int Receptor::PuertoComunicadores() const {
    return servidor->escucha ? servidor->WSocketServer1.PuertoLocal() : -1;
}

bool Receptor::BaseDisponible() const {
    return bd->BDClientesOK;
}

ConteoConexiones Receptor::Conexiones() const {
    return servidor->Conexiones();
}

EstadoCola Receptor::Cola() const {
    return cola->Estado();
}

EstadoSurgard Receptor::Surgard() const {
    return surgard->Estado();
}

QString Receptor::SecuenciaCSR() const {
    return servidor->NTCOM.CSR_sec;
}

// Take-and-clear: after one true, the next call returns false until the registry marks a new
// change.
bool Receptor::TomaGridPendiente() {
    const bool pendiente = registro->GridPendiente;
    registro->GridPendiente = false;
    return pendiente;
}

void Receptor::IniciaServidor() {
    servidor->IniciaServidor();
}

void Receptor::DetieneServidor() {
    servidor->DetieneServidor();
}

void Receptor::CambiaDireccionServidor(const QString& Direccion) {
    servidor->Direccion = Direccion;
}

void Receptor::CambiaPuertoServidor(const QString& Puerto) {
    servidor->Puerto = Puerto;
}

void Receptor::GuardaMostrarPruebasVida(bool Mostrar) {
    cfg.GuardaMostrarPruebasVida(Mostrar);
}

void Receptor::GuardaMostrarHB(bool Mostrar) {
    cfg.MostrarHB = Mostrar;
    cfg.GuardaConfigSurgard(log);
}

RevisionSurgard Receptor::AplicaConfigSurgard(const QString& receptora, const QString& linea, const QString& puerto,
                                              const QString& cajaPuertoComunicadores, const QString& heartbeat) {
    // The check compares the panel's box against the port the listener is really bound to. The
    // revision is returned whether or not it passed.
    const RevisionSurgard r =
        RevisaConfigSurgard(receptora, linea, puerto, cajaPuertoComunicadores, PuertoComunicadores(), heartbeat);
    if (r.valida())
        ::AplicaConfigSurgard(r, cfg, *surgard, log);
    return r;
}

qint64 Receptor::EventoPruebaSurgard() {
    return ::EventoPruebaSurgard(*cola, cfg, log);
}

void Receptor::Log(const QString& Texto) {
    log.Log(Texto);
}

void Receptor::VuelcaRegistro() {
    registro->VuelcaPruebasVida(0, 0);
    registro->VuelcaDesconexiones();
}

void Receptor::LeeCuentas() {
    cuentas->Lee(*bd);
}

bool Receptor::ExportaCuentas(const QString& archivo, QString& error) {
    return ConsultaCuentas::SaveAsCSV(archivo, *cuentas, error);
}

RegistroComunicadores::Recuento Receptor::CuentaRegistros() {
    return registro->CuentaRegistros();
}

void Receptor::BorraRegistros() {
    cuentas->Libera();
    registro->BorraRegistros();
}

bool Receptor::EnviaComando(const QString& Serie_PE, ComandoNTCOM Comando, const QString& dato,
                            const QString& secuencia) {
    return servidor->Comandos.EnviaComando(Serie_PE, Comando, dato, secuencia);
}

void Receptor::TimSupervisionTimer() {
    CgSeccion medida(CategoriaCarga::Tim);
    registro->TimSupervisionTimer();
}

// Runs from the receive path, so it is throttled to once per 500 ms. Each task runs only if its
// timer is active and overdue by more than its interval: a sweep last run at 1000 runs again at
// 1800 (800 ≥ 700).
void Receptor::MantenimientoPorCarga() {
    if (saliendo)
        return;
    const quint64 ahora = reloj.tickMs();
    if (ahora - MantUltimo < 500)
        return;
    // Set before the work: a failing run also waits its 500 ms.
    MantUltimo = ahora;
    try {
        if (TimInactividad.isActive() && ahora - TickInactividad >= 700)
            TimInactividadTimer();
        if (surgard->TimSurgard.isActive() && ahora - surgard->TickSurgard >= 400)
            surgard->TimSurgardTimer();
        emit mantenimiento(ahora);
        if (TimSupervision.isActive() && ahora - registro->TickSupervision >= 45000)
            TimSupervisionTimer();
        log.VaciaLogPendiente();
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error en mantenimiento: ") + QString::fromUtf8(e.what()));
    }
}

void Receptor::TimInactividadTimer() {
    CgSeccion medida(CategoriaCarga::Tim);
    // The tick is taken first, so the load-driven path measures overdue from the start of this
    // run.
    TickInactividad = reloj.tickMs();
    servidor->RevisaConexiones();
    registro->VuelcaDesconexiones();
    registro->VuelcaPruebasVida(500, 30);
    log.RevisaRafaga();
    servidor->RevisaRafagasFuera();
    servidor->ActualizaContadorConexiones(0);
    emit recortaConsola();
}

void Receptor::FormClose() {
    // saliendo goes first, so the database retry timer and the stress relay stop acting during the
    // rest of the close.
    saliendo = true;
    surgard->Saliendo = true;
    TimLog.stop();
    TimInactividad.stop();
    TimSupervision.stop();
    registro->DetieneSupervision();
    TimReabreBD.stop();
    web->Detiene();
    surgard->TimSurgard.stop();
    surgard->DetieneSurgard();
    servidor->CierraEscucha();
    // Disconnect events and deferred closes that are already due run while the database is still open.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    // Passing 0 and 0 flushes everything still waiting, unlike the periodic sweep's 500 and 30.
    registro->VuelcaPruebasVida(0, 0);
    registro->VuelcaDesconexiones();
    // The open queries are released before the database they run on is closed.
    cuentas->Libera();
    cola->LiberaConsultas();
    bd->Cierra();
    // The lines of the close itself (last disconnects, errors of the final flushes) go out too.
    log.VaciaLogPendiente();
    log.LiberaPendiente();
}
