/*
 * Runs the communicators' listener. It wires the socket server's callbacks to connection setup,
 * teardown, overflow and capped-rejection logging, and it starts and stops listening. A failed
 * start or a listener error is retried every 5 s through TimServer. Each accepted socket becomes a
 * TClientConnection. On disconnect its identity is released and Enlace marks its row inactive.
 * RevisaConexiones is the sweep that closes idle or never-validated connections and aborts stalled
 * closes. Open connections are counted by protocol for display.
 */
#include "server/ServidorComunicadores.h"

#include <QHostInfo>
#include <QNetworkInterface>

#include "base/Carga.h"
#include "base/Configuracion.h"
#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "base/Texto.h"
#include "net/BucleUv.h"
#include "server/Protocolos.h"
#include "server/TClientConnection.h"

namespace {
constexpr quint64 LIMITE_CIERRE_MS = 60000; // a requested close that has not completed by then is aborted
}

ServidorComunicadores::ServidorComunicadores(Configuracion& c, RegistroLog& l, Reloj& r, QObject* parent)
    : QObject(parent), identidades(l, r), cfg(c), log(l), reloj(r), NTCOM(l), Comandos(*this) {
    // Pending replies go out on each finVuelta of the global BucleUv.
    connect(&BucleUv::global(), &BucleUv::finVuelta, this, &ServidorComunicadores::EnviaRespuestas);
    // The timer only retries a failed start: it is started on failure and stopped again by its own
    // handler.
    TimServer.setInterval(5000);
    TimServer.setSingleShot(false);
    connect(&TimServer, &QTimer::timeout, this, &ServidorComunicadores::TimServerTimer);

    // Every connection the server creates is a TClientConnection, which is why each callback below
    // can cast back to it.
    WSocketServer1.Fabrica = [this] { return new TClientConnection(*this); };
    WSocketServer1.AlConectar = [this](Conexion& c) {
        // The handler's work is measured under the Con load category for the scope of `medida`.
        CgSeccion medida(CategoriaCarga::Con);
        WSocketServer1ClientConnect(static_cast<TClientConnection&>(c));
    };
    WSocketServer1.AlDesconectar = [this](Conexion& c) {
        CgSeccion medida(CategoriaCarga::Desc);
        WSocketServer1ClientDisconnect(static_cast<TClientConnection&>(c));
    };
    WSocketServer1.AlFallarAceptar = [this](const QString& error) {
        if (log.DetalleRafaga(0))
            log.Log(QStringLiteral("Error aceptando conexión de cliente: ") + error);
    };
    WSocketServer1.AlError = [this](const QString& error) { WSocketServer1Error(error); };
    // A connection with `pendientes` bytes still unsent is marked closing and its receive buffer
    // is dropped.
    WSocketServer1.AlDesbordar = [this](Conexion& c, qsizetype pendientes) {
        auto& t = static_cast<TClientConnection&>(c);
        t.MotivoCierre = QStringLiteral("respuestas sin leer");
        t.Cerrando = true;
        t.RxBuffer.clear();
        if (log.DetalleRafaga(2))
            log.Log(QStringLiteral("Conexión cerrada por respuestas sin leer: ") + t.IpCliente +
                    QStringLiteral(" (%1 bytes por enviar)").arg(pendientes) + t.Identificacion() + t.DatosSocket());
    };
    WSocketServer1.ReservaDescriptores = RESERVA_DESCRIPTORES;
    WSocketServer1.MaxPorEnviar = MAX_POR_ENVIAR;
    WSocketServer1.AlRechazarPorTope = [this](Conexion& c, const QString& motivo) {
        // Rejections by cap log under a budget keyed by the peer's address.
        if (log.Limita(QStringLiteral("Conexiones rechazadas por tope"), c.DireccionPar()))
            log.Log(QStringLiteral("Conexión rechazada por %1: %2:%3").arg(motivo, c.DireccionPar()).arg(c.PuertoPar()));
    };
    WSocketServer1.AlRechazarPorLimite = [this](Conexion& c, int limite) {
        if (log.DetalleRafaga(2))
            log.Log(QStringLiteral("Conexión rechazada por falta de descriptores: %1:%2 (límite %3, reserva %4)")
                        .arg(c.DireccionPar())
                        .arg(c.PuertoPar())
                        .arg(limite)
                        .arg(RESERVA_DESCRIPTORES));
    };
    // The log reads the open-connection count through this hook; the destructor clears it, so the
    // log never calls into a destroyed server.
    log.ConexionesAbiertas = [this] { return WSocketServer1.Cuenta(); };
}

ServidorComunicadores::~ServidorComunicadores() {
    log.ConexionesAbiertas = nullptr;
}

int ServidorComunicadores::SiguienteContador() {
    // Numbers run 1 to 10000, then start again at 1.
    if (++contador > 10000)
        contador = 1;
    return contador;
}

void ServidorComunicadores::LedEstadoServer() {
    emit estadoServidor(escucha);
}

void ServidorComunicadores::IniciaServidor() {
    // Any previous listener is closed first, so a restart begins with none.
    WSocketServer1.Cierra();
    RespuestaIP = GetIp(log);
    RespuestaHostName = GetHostName1(log);
    // Limits are read at each start, so changed settings take effect on the next restart.
    WSocketServer1.MaxConexiones = cfg.MaxConexiones;
    WSocketServer1.MaxPorDireccion = cfg.MaxConexionesPorIP;
    const QString error = WSocketServer1.Inicia(Direccion, Puerto, 200);
    if (error.isEmpty()) {
        escucha = true;
        LedEstadoServer();
        log.Log(QStringLiteral("Server is waiting for client connection (SIA DC-09 + NTCOM) ") + Direccion +
                QLatin1Char(':') + Puerto);
    } else {
        log.Log(QStringLiteral("No se pudo iniciar el servidor: ") + error + QStringLiteral("  (se reintenta en 5 s)"));
        escucha = false;
        LedEstadoServer();
        // A failure starts the retry timer; TimServerTimer then calls IniciaServidor again.
        TimServer.start();
    }
}

void ServidorComunicadores::DetieneServidor() {
    // Pending replies are flushed before the stop notices go out.
    EnviaRespuestas();
    log.Log(QStringLiteral("Server Stopped"));
    emit conexiones(ConteoConexiones{});
    const auto& lista = WSocketServer1.Conexiones();
    for (auto it = lista.rbegin(); it != lista.rend(); ++it) {
        auto& c = static_cast<TClientConnection&>(**it);
        // Connections with no known protocol, and protocols with avisoParada (SIA), get
        // SRVRSTOPPED followed by 0x7F; NTCOM connections are closed without it.
        const ProtocoloComunicador* p = BuscaProtocolo(c.Protocolo);
        if (!p || p->avisoParada)
            c.Envia("SRVRSTOPPED\x7f");
        c.CierraYa();
    }
    // The listener closes only after every connection has been told and closed.
    WSocketServer1.Cierra();
    escucha = false;
    LedEstadoServer();
}

void ServidorComunicadores::CierraEscucha() {
    WSocketServer1.Cierra();
    escucha = false;
}

void ServidorComunicadores::TimServerTimer() {
    TimServer.stop();
    IniciaServidor();
}

void ServidorComunicadores::WSocketServer1Error(const QString& error) {
    log.Log(QStringLiteral("Error del servidor de comunicadores: ") + error);
    // A listener error stops everything and schedules a fresh start in 5 s.
    DetieneServidor();
    TimServer.start();
}

void ServidorComunicadores::WSocketServer1ClientConnect(TClientConnection& c) {
    try {
        // IdSocket is what the disconnect reports to Enlace; 0 means it was never set.
        c.IdSocket = c.Descriptor();
        c.IpCliente = c.DireccionPar();
        c.PuertoCliente = QString::number(c.PuertoPar());
        // Both moments start at connect, so the validation and inactivity windows open together.
        c.MomentoConexion = c.UltimaActividad = reloj.tickMs();
        if (log.DetalleRafaga(0))
            log.Log(c.IpCliente + QStringLiteral(" Client Connected at ") + c.PuertoCliente + QStringLiteral(" Port at ") +
                    FechaHoraCorta(reloj.ahora()) + QStringLiteral("  Socket: ") + QString::number(c.IdSocket));
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error en conexión de cliente: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        log.Log(QStringLiteral("Error en conexión de cliente: excepción desconocida"));
    }
}

void ServidorComunicadores::WSocketServer1ClientDisconnect(TClientConnection& c) {
    try {
        c.RevisaFuera(true);
        // The identity is released before the link is told, so a newer holder's entry is left as
        // it is.
        identidades.QuitaIdentidad(c);
        // The line is built only when it is shown: a storm of disconnections must stay cheap.
        if (log.DetalleRafaga(1))
            log.Log((c.IpCliente.isEmpty() ? c.DireccionPar() : c.IpCliente) + QStringLiteral(" Client Disconnected At ") +
                    FechaHoraCorta(reloj.ahora()) + c.Identificacion() + QStringLiteral(" Motivo: ") +
                    (c.MotivoCierre.isEmpty() ? QStringLiteral("cerrada por el equipo o la red") : c.MotivoCierre) +
                    c.DatosSocket());
        // A connection whose socket id was never set (0) is not reported to the link.
        if (Enlace && c.IdSocket != 0)
            Enlace->DesactivaCliente(c.IdSocket, c.IpCliente, c.PuertoPar());
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error en desconexión de cliente: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        log.Log(QStringLiteral("Error en desconexión de cliente: excepción desconocida"));
    }
}

void ServidorComunicadores::RevisaConexiones() {
    const quint64 ahora = reloj.tickMs();
    const quint64 validacion = quint64(cfg.TiempoValidacion) * 1000;
    const quint64 inactividad = quint64(cfg.TimeoutInactividad) * 1000;
    // A moment later than now counts as zero elapsed instead of wrapping the unsigned subtraction.
    const auto Desde = [ahora](quint64 momento) { return ahora - qMin(momento, ahora); };
    try {
        // Closes are deferred or aborts: the list does not change during the loop.
        const auto& lista = WSocketServer1.Conexiones();
        for (auto it = lista.rbegin(); it != lista.rend(); ++it) {
            auto& c = static_cast<TClientConnection&>(**it);
            // An already aborted connection is skipped, so each abort happens once.
            if (c.AbortHecho)
                continue;
            try {
                // While a close is pending, only the 60 s abort deadline applies.
                if (c.CierreSolicitado) {
                    if (Desde(c.MomentoCierre) >= LIMITE_CIERRE_MS) {
                        log.Log(QStringLiteral("Abort de socket que no se cerró en 60 s: ") + c.IpCliente +
                                c.Identificacion() + c.DatosSocket());
                        c.AbortHecho = true;
                        c.Aborta();
                    }
                } else if (c.ProtocoloValidado || Desde(c.MomentoConexion) < validacion) {
                    if (Desde(c.UltimaActividad) >= inactividad) {
                        if (log.DetalleRafaga(2))
                            log.Log(QStringLiteral("Cierre por inactividad (%1 s): ").arg(cfg.TimeoutInactividad) +
                                    c.IpCliente + c.Identificacion() + c.DatosSocket());
                        c.CierrePorInactividad = true;
                        c.SolicitaCierre(QStringLiteral("inactividad (%1 s)").arg(cfg.TimeoutInactividad));
                    }
                } else {
                    if (log.DetalleRafaga(2))
                        log.Log(QStringLiteral("Cierre de conexión sin mensaje válido en %1 s: ").arg(cfg.TiempoValidacion) +
                                c.IpCliente + c.DatosSocket());
                    c.SolicitaCierre(QStringLiteral("sin mensaje válido"));
                }
            } catch (const std::exception& e) {
                log.Log(QStringLiteral("Error revisando socket: ") + QString::fromUtf8(e.what()));
            }
        }
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error en revisión de sockets: ") + QString::fromUtf8(e.what()));
    }
}

void ServidorComunicadores::RevisaRafagasFuera() {
    for (auto it = ConFueraOcultas.begin(); it != ConFueraOcultas.end();) {
        (*it)->RevisaFuera();
        // A connection leaves the list once its FueraOcultas reaches 0; erase returns the next
        // iterator, which keeps the loop valid.
        it = (*it)->FueraOcultas > 0 ? std::next(it) : ConFueraOcultas.erase(it);
    }
}

void ServidorComunicadores::ActualizaContadorConexiones(int Ajuste) {
    emit conexiones(Conexiones(Ajuste));
}

ConteoConexiones ServidorComunicadores::Conexiones(int Ajuste) const {
    // Counts follow the order of Protocolos(). A connection with no or an unknown protocol counts
    // only in the total.
    ConteoConexiones n;
    n.desglose = true;
    for (const ProtocoloComunicador& p : Protocolos())
        n.porProtocolo.append({p.etiqueta, 0});
    for (const auto& c : WSocketServer1.Conexiones()) {
        const auto& t = static_cast<const TClientConnection&>(*c);
        for (auto& [etiqueta, cuenta] : n.porProtocolo)
            if (t.Protocolo == etiqueta)
                ++cuenta;
    }
    // Ajuste corrects only the total, floored at 0: Cuenta() 3 with Ajuste -1 gives 2, and with
    // Ajuste -5 gives 0.
    n.total = qMax(0, WSocketServer1.Cuenta() + Ajuste);
    return n;
}

QString ServidorComunicadores::GetIp(RegistroLog& log) {
    // The first IPv4 address of an interface that is up, the loopback's only when there is no other.
    QString local;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        // An interface must be both up and running to count.
        if (!i.flags().testFlag(QNetworkInterface::IsUp) || !i.flags().testFlag(QNetworkInterface::IsRunning))
            continue;
        for (const QNetworkAddressEntry& e : i.addressEntries()) {
            if (e.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            if (!e.ip().isLoopback())
                return QStringLiteral("IP Address: ") + e.ip().toString();
            if (local.isEmpty())
                local = e.ip().toString();
        }
    }
    if (!local.isEmpty())
        return QStringLiteral("IP Address: ") + local;
    // With no IPv4 address at all, the failure is logged and a fixed text is returned in place of
    // an address.
    log.Log(QStringLiteral("Exception : sin dirección IPv4 en las interfaces del equipo Occurred"));
    return QStringLiteral("No. IP Address");
}

QString ServidorComunicadores::GetHostName1(RegistroLog&) {
    return QHostInfo::localHostName();
}
