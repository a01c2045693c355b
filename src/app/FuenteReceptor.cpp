/*
 * Feeds the read-only status service from the receiver: it keeps the most recent log lines that
 * reach it through the receiver's lote and directa signals, and on each Estado call gathers
 * states, counters and settings into one EstadoWeb. Counts that need SQL (registered and silent
 * communicators, the oldest pending event) are refreshed by RevisaConteos at most once per
 * VIGENCIA_CONTEOS_MS, so frequent status requests do not query the database each time. Every
 * elapsed time runs on the receiver's monotonic tick clock, measured from inicio, taken at
 * construction. Comunicadores reads a page of the registry straight from the database.
 */
#include "app/FuenteReceptor.h"

#include <QFile>
#include <unistd.h>

#include "app/Presentacion.h"
#include "app/Receptor.h"
#include "base/Carga.h"
#include "base/Reloj.h"
#include "server/ServidorComunicadores.h"
#include "server/TClientConnection.h"
#include "store/BaseDatos.h"
#include "store/ColaEventos.h"
#include "store/RegistroComunicadores.h"
#include "surgard/SalidaSurgard.h"

#ifndef KESTAVO_VERSION
// The version the status reports when the build defines none.
#define KESTAVO_VERSION "?"
#endif

namespace {
// Reads the second field of /proc/self/statm, the resident pages, and multiplies it by the page
// size: "1000 250 ..." with 4096-byte pages gives 1,024,000 bytes. It answers 0 when the file
// cannot be opened or the line has fewer than two fields.
qint64 MemoriaResidente() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> campos = f.readLine().split(' ');
    return campos.size() > 1 ? campos.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// The key's first part is copied as it is, and its second part, a byte sequence, becomes a Latin-1
// QString of the same length.
QList<ConteoTramas> Conteos(const ContadoresTramas::Mapa& mapa) {
    QList<ConteoTramas> r;
    for (const auto& [clave, n] : mapa)
        r.append({clave.first, QString::fromLatin1(clave.second.data(), qsizetype(clave.second.size())), n});
    return r;
}

QString Bandera(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }
}

// inicio is the zero point for the uptime, and for the heartbeat and confirmation ages until
// Sur-Gard reports its first one.
FuenteReceptor::FuenteReceptor(Receptor& r, QObject* parent) : QObject(parent), receptor(r) {
    inicio = receptor.reloj.tickMs();
    // A batch goes through Linea one line at a time, so the trim applies line by line; a batch of
    // more than LINEAS lines leaves only its last LINEAS.
    connect(&receptor, &Receptor::lote, this, [this](const QStringList& l) {
        for (const QString& linea : l)
            Linea(linea);
    });
    connect(&receptor, &Receptor::directa, this, &FuenteReceptor::Linea);
}

void FuenteReceptor::Linea(const QString& linea) {
    lineas.push_back(linea);
    while (lineas.size() > size_t(LINEAS))
        lineas.pop_front();
}

QStringList FuenteReceptor::UltimasLineas() { return QStringList(lineas.begin(), lineas.end()); }

// The first call always reads. After that, a read at tick 10000 is reused until tick 15000, when
// the next call reads again.
void FuenteReceptor::RevisaConteos() {
    const quint64 ahora = receptor.reloj.tickMs();
    if (conteosLeidos && ahora - tickConteos < VIGENCIA_CONTEOS_MS)
        return;
    // These are set before the database is checked, so an unavailable or failing read also waits
    // the full period before it is tried again.
    conteosLeidos = true;
    tickConteos = ahora;
    if (!receptor.BaseDisponible())
        return;
    try {
        const RegistroComunicadores::Recuento r = receptor.CuentaRegistros();
        registrados = r.filas;
        silenciosos = r.con700;
        const PendienteAntiguo p = LeePendienteMasAntiguo(*receptor.bd);
        if (p.Id != idAntiguo) {
            // Its stored date is read once, as data; from then on its age runs on the monotonic clock.
            idAntiguo = p.Id;
            tickVisto = ahora;
            // A date that does not parse counts as age 0. A stored date later than the receiver's
            // clock is clamped to 0. For example, stored 12:00:00 and now 12:00:30 give 30 s.
            const QDateTime guardado = QDateTime::fromString(p.FechaHora, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            edadAlVerlo = guardado.isValid() ? qMax<qint64>(0, guardado.secsTo(receptor.reloj.ahora())) : 0;
        }
    } catch (const std::exception&) {
        // The figures keep their last values; the database's own paths log its failures.
    }
}

EstadoWeb FuenteReceptor::Estado() {
    RevisaConteos();
    const quint64 ahora = receptor.reloj.tickMs();
    const Configuracion& cfg = receptor.Ajustes();
    const ServidorComunicadores& srv = *receptor.servidor;
    const SalidaSurgard& sg = *receptor.surgard;
    const ColaEventos& cola = *receptor.cola;
    EstadoWeb e;
    e.Version = QStringLiteral(KESTAVO_VERSION);
    e.SegundosEnMarcha = double(ahora - inicio) / 1000.0;
    e.ServidorEscuchando = receptor.Escuchando();
    e.SurgardEscuchando = sg.Escuchando();
    e.BDDisponible = receptor.BaseDisponible();
    e.Activo = receptor.Activo();

    // Connections without a protocol label are the remainder: a total of 5 with SIA 2 and NTCOM 1
    // adds sin_identificar 2.
    const ConteoConexiones conexiones = receptor.Conexiones();
    e.ConexionesPorProtocolo = conexiones.porProtocolo;
    int identificadas = 0;
    for (const auto& [etiqueta, n] : conexiones.porProtocolo)
        identificadas += n;
    e.ConexionesPorProtocolo.append({QStringLiteral("sin_identificar"), conexiones.total - identificadas});
    e.ConexionesAceptadas = srv.ConexionesAceptadas;
    e.TramasAceptadas = Conteos(srv.Tramas.Aceptadas());
    e.TramasRechazadas = Conteos(srv.Tramas.Rechazadas());

    e.EventosGuardados = cola.Guardados;
    e.EventosEntregados = cola.Entregados;
    e.EventosNoGuardados = cola.NoGuardados;
    e.EventosPendientes = cola.EventosPendientes;
    // The age is shown only when events are pending and an oldest one has been seen. For example,
    // 30 s when first seen and 4500 ms since then gives 34.5 s, growing smoothly between the
    // cached reads.
    e.EdadPendienteMasAntiguo =
        cola.EventosPendientes > 0 && idAntiguo > 0 ? edadAlVerlo + double(ahora - tickVisto) / 1000.0 : 0;
    e.CapacidadCola = cfg.MaxEventosCola;

    e.SurgardConectado = sg.ClienteSurgard != nullptr;
    e.SurgardValidado = e.SurgardConectado && sg.SgValidado;
    e.SurgardCliente = e.SurgardConectado ? sg.SgClienteIP : QString();
    // A tick of 0 means none has come yet, and the time is then counted from the start.
    e.SegundosDesdeHeartbeat = double(ahora - (sg.SgTickHBOK ? sg.SgTickHBOK : inicio)) / 1000.0;
    e.SegundosDesdeConfirmacion = double(ahora - (sg.SgTickACK ? sg.SgTickACK : inicio)) / 1000.0;
    e.SurgardFallas = sg.SgFallasTotal;
    e.SurgardFallasSeguidas = sg.SgFallas;

    e.ComunicadoresRegistrados = registrados;
    e.ComunicadoresConectados = int(srv.identidades.Mapa().size());
    e.ComunicadoresSilenciosos = silenciosos;
    e.Estres = MedidorCarga::global().UltimoPorcentaje;
    e.MemoriaResidente = MemoriaResidente();

    // These are the same presentation functions the window uses, so the status texts and lamps
    // match the operator's view.
    const EstadoCola estadoCola = receptor.Cola();
    const EstadoSurgard estadoSurgard = receptor.Surgard();
    e.TextoConexiones = TextoConexiones(conexiones);
    e.TextoCola = TextoCola(estadoCola);
    e.LamparaCola = LamparaCola(estadoCola);
    e.TextoSurgard = TextoEstadoSurgard(estadoSurgard);
    e.DetalleSurgard = TextoDetalleSurgard(estadoSurgard);
    e.LamparaSurgard = LamparaSurgard(estadoSurgard);

    e.Ajustes = {
        {QStringLiteral("RECEPTOR.Servidor"), cfg.Servidor},
        {QStringLiteral("RECEPTOR.Puerto"), cfg.Puerto},
        {QStringLiteral("RECEPTOR.VentanaTiempoSIA"), Bandera(cfg.VentanaTiempoSIA)},
        {QStringLiteral("RECEPTOR.SoloCifrado"), Bandera(cfg.SoloCifrado)},
        {QStringLiteral("SOCKETS.TimeoutInactividad"), QString::number(cfg.TimeoutInactividad)},
        {QStringLiteral("SOCKETS.TiempoValidacion"), QString::number(cfg.TiempoValidacion)},
        {QStringLiteral("COMUNICADORES.TiempoDesconexion"), QString::number(cfg.TiempoDesconexion)},
        {QStringLiteral("COMUNICADORES.EscrituraPruebaVida"), QString::number(cfg.EscrituraPruebaVida)},
        {QStringLiteral("COLA.MaxEventos"), QString::number(cfg.MaxEventosCola)},
        {QStringLiteral("COLA.MaxHistorial"), QString::number(cfg.MaxHistorialEnviados)},
        {QStringLiteral("SURGARD.Servidor"), cfg.SurgardServidor},
        {QStringLiteral("SURGARD.Puerto"), cfg.SurgardPuerto},
        {QStringLiteral("SURGARD.Receptora"), cfg.SurgardReceptora},
        {QStringLiteral("SURGARD.Linea"), cfg.SurgardLinea},
        {QStringLiteral("SURGARD.Heartbeat"), QString::number(cfg.HeartbeatSeg)},
        {QStringLiteral("SURGARD.TiempoACK"), QString::number(cfg.TiempoACK)},
        {QStringLiteral("SURGARD.MaxFallasACK"), QString::number(cfg.MaxFallasACK)},
        {QStringLiteral("SURGARD.ClientesPermitidos"), cfg.ClientesPermitidos},
        {QStringLiteral("SURGARD.MostrarHeartbeat"), Bandera(cfg.MostrarHB)},
        {QStringLiteral("LOG.MostrarPruebasVida"), Bandera(cfg.MostrarPruebasVida)},
        {QStringLiteral("WEB.Servidor"), cfg.WebServidor},
        {QStringLiteral("WEB.Puerto"), cfg.WebPuerto},
        {QStringLiteral("WEB.ClientesPermitidos"), cfg.WebClientesPermitidos},
    };
    return e;
}

// Throws std::runtime_error instead of reading while the local database is not open; callers must
// handle it.
PaginaCuentas FuenteReceptor::Comunicadores(const PeticionCuentas& peticion) {
    if (!receptor.BaseDisponible())
        throw std::runtime_error("base local no disponible");
    return LeePaginaCuentas(*receptor.bd, peticion);
}
