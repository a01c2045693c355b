#include "app/Receptor.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include "base/Carga.h"
#include "base/Reloj.h"
#include "server/ServidorComunicadores.h"
#include "store/BaseDatos.h"
#include "store/RegistroComunicadores.h"
#include "store/ColaEventos.h"
#include "surgard/SalidaSurgard.h"

Receptor::Receptor(Reloj& r, QObject* parent) : QObject(parent), reloj(r), log(r) {
    MedidorCarga::global().reloj = &reloj;
    log.CreaPendiente();
    bd = std::make_unique<BaseDatos>(log, reloj);
    cola = std::make_unique<ColaEventos>(*bd, cfg, log, reloj);
    registro = std::make_unique<RegistroComunicadores>(*bd, *cola, cfg, log, reloj);
    servidor = std::make_unique<ServidorComunicadores>(cfg, log, reloj);
    surgard = std::make_unique<SalidaSurgard>(cfg, *cola, *bd, log, reloj);
    servidor->Cola = cola.get();
    servidor->NTCOM.Cola = cola.get();
    servidor->Enlace = this;
    servidor->NTCOM.Enlace = this;
    cola->PideSalidaSurgard = [this] { surgard->PideSalidaSurgard(); };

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
    log.ConexionesAbiertas = nullptr;
    // The connections go first, while everything they may call on is still alive.
    surgard.reset();
    servidor.reset();
}

void Receptor::FormShow(const QString& carpeta) {
    cfg.LeeConfiguracion(QDir(carpeta).filePath(QStringLiteral("Kestavo.ini")), log);
    servidor->Direccion = cfg.Servidor;
    servidor->Puerto = cfg.Puerto;
    servidor->ClavesSia.Archivo = QDir(carpeta).filePath(QStringLiteral("Kestavo.claves"));
    servidor->ClavesSia.Revisa(log);
    carpetaBD = carpeta;
    AbreBD();
    if (!bd->BDClientesOK)
        TimReabreBD.start();
    IniciaServicios();
    TimLog.start();
    TimInactividad.start();
    surgard->TimSurgard.start();
    registro->IniciaSupervision();
    TimSupervision.start();
}

void Receptor::AbreBD() {
    bd->InicializaBDClientes(carpetaBD);
    if (bd->BDClientesOK)
        cola->PurgaEventosEnviados();
    emit estadoBD(bd->BDClientesOK ? Lampara::Verde : Lampara::Roja);
    cola->RecuentaEventos();
}

void Receptor::TimReabreBDTimer() {
    if (Saliendo || bd->BDClientesOK) {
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

void Receptor::TimSupervisionTimer() {
    CgSeccion medida(CategoriaCarga::Tim);
    registro->TimSupervisionTimer();
}

void Receptor::MantenimientoPorCarga() {
    if (Saliendo)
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
        if (MantieneReloj)
            MantieneReloj(ahora);
        if (TimSupervision.isActive() && ahora - registro->TickSupervision >= 45000)
            TimSupervisionTimer();
        log.VaciaLogPendiente();
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error en mantenimiento: ") + QString::fromUtf8(e.what()));
    }
}

void Receptor::TimInactividadTimer() {
    CgSeccion medida(CategoriaCarga::Tim);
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
    Saliendo = true;
    surgard->Saliendo = true;
    TimLog.stop();
    TimInactividad.stop();
    TimSupervision.stop();
    TimReabreBD.stop();
    surgard->TimSurgard.stop();
    surgard->DetieneSurgard();
    servidor->CierraEscucha();
    // Disconnect events and deferred closes that are already due run while the database is still open.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    registro->VuelcaPruebasVida(0, 0);
    registro->VuelcaDesconexiones();
    cola->LiberaConsultas();
    bd->Cierra();
    log.LiberaPendiente();
}
