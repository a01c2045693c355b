/*
 * Turns the bytes of one communicator connection into frames and commands. Each read through
 * AlRecibir is appended to RxBuffer and cut by CortaTrama: frames go to the listener's
 * ProcesaMensaje, and text lines are answered here. Every path that starts a close first calls
 * EnviaPendientes, so the turn's queued answers go out before Cerrando is set. Out-of-protocol
 * input closes a connection that has not been validated. On a validated one it is logged at most
 * LOG_RAFAGA_MAX times per window, and the rest is summarised. The destructor takes the connection
 * out of the listener's hidden-burst set, its identities and its pending answers, so none of them
 * keeps a pointer to it.
 */
#include "server/TClientConnection.h"

#include "base/Carga.h"
#include "base/Configuracion.h"
#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "base/Texto.h"
#include "server/Protocolos.h"
#include "server/ServidorComunicadores.h"
#include "tramas/Cortador.h"

// ConsultasHost starts its interval at the current tick, so the first CONSULTAS_HOST queries are
// answered at once.
TClientConnection::TClientConnection(ServidorComunicadores& s)
    : srv(s), ConsultasHost(CONSULTAS_HOST, CONSULTA_HOST_MS, s.reloj.tickMs()) {
    CgSeccion medida(CategoriaCarga::Crea);
    // Both moments start at acceptance, so silence is measured from the connect even before any
    // byte arrives. The pre-increment gives the first connection order 1, and each later one a
    // larger number.
    MomentoConexion = UltimaActividad = srv.reloj.tickMs();
    OrdenConexion = ++srv.ConexionesAceptadas;
}

TClientConnection::~TClientConnection() {
    CgSeccion medida(CategoriaCarga::Lib);
    srv.ConFueraOcultas.remove(this);
    srv.identidades.QuitaIdentidad(*this);
    // The listener's queued answers hold a raw pointer to this connection, so the queue must drop
    // or null them before the object is gone.
    if (RespuestasPendientes > 0)
        srv.OlvidaRespuestas(*this);
}

QString TClientConnection::Identificacion() const {
    // Empty fields are left out, and each part starts with a space so the result appends to a log
    // line. With only protocol and account set, the result is " Protocolo: X Cuenta: 1234".
    QString r;
    if (!Protocolo.isEmpty())
        r += QStringLiteral(" Protocolo: ") + Protocolo;
    if (!Cuenta.isEmpty())
        r += QStringLiteral(" Cuenta: ") + TextoVisible(Cuenta);
    if (!MacAddress.isEmpty())
        r += QStringLiteral(" MAC: ") + MacAddress;
    if (!Serie.isEmpty())
        r += QStringLiteral(" Serie: ") + TextoVisible(Serie);
    return r;
}

QString TClientConnection::DatosSocket() const {
    // Moments are kept on the monotonic clock and shown as the wall clock reads now.
    const QDateTime ahora = srv.reloj.ahora();
    const quint64 tick = srv.reloj.tickMs();
    // qMin clamps a moment later than the current tick to age 0, so the unsigned subtraction never
    // wraps. With tick 100000 and MomentoConexion 40000, the connect time shows as 60 s before
    // now.
    const auto Pared = [&](quint64 t) { return ahora.addMSecs(-qint64(tick - qMin(t, tick))); };
    // The age is rounded to the nearest second: 1499 ms shows 1, and 1500 ms shows 2.
    const qint64 sinDatos = (qint64(tick - qMin(UltimaActividad, tick)) + 500) / 1000;
    return QStringLiteral(" [Socket: %1 Puerto: %2 Conectado: %3 Ultimo dato: %4 Sin datos: %5 s]")
        .arg(IdSocket)
        .arg(PuertoCliente, Pared(MomentoConexion).toString(QStringLiteral("dd/MM HH:mm:ss")),
             Pared(UltimaActividad).toString(QStringLiteral("HH:mm:ss")))
        .arg(sinDatos);
}

void TClientConnection::VaciaBuffer() {
    RxBuffer.clear();
    bufferVaciado = true;
}

void TClientConnection::SolicitaCierre(const QString& Motivo) {
    // The answers are sent before Cerrando is set, while the connection still accepts output. A
    // blank Motivo keeps a reason set earlier. VaciaBuffer also tells a running ProcesaBuffer to
    // stop cutting.
    EnviaPendientes();
    if (!Motivo.isEmpty())
        MotivoCierre = Motivo;
    Cerrando = true;
    CierreSolicitado = true;
    MomentoCierre = srv.reloj.tickMs();
    VaciaBuffer();
    CierraDiferido();
}

void TClientConnection::ConnectionDataAvailable(QByteArrayView datos) {
    // Bytes that arrive once a close has started are dropped unread, and an empty read does not
    // count as activity.
    if (Cerrando || datos.isEmpty())
        return;
    CgSeccion medida(CategoriaCarga::Msg);
    UltimaActividad = srv.reloj.tickMs();
    RxBuffer.append(datos);
    // Any exception from a handler drops the whole receive buffer and is logged. The connection
    // itself stays open.
    try {
        ProcesaBuffer();
    } catch (const std::exception& e) {
        ErrorProcesando(QString::fromUtf8(e.what()));
        return;
    } catch (...) {
        ErrorProcesando(QStringLiteral("excepción desconocida"));
        return;
    }
    if (!Cerrando && srv.Enlace)
        srv.Enlace->MantenimientoPorCarga();
}

void TClientConnection::ErrorProcesando(const QString& error) {
    RxBuffer.clear();
    srv.log.Log(QStringLiteral("Error procesando mensaje de ") + IpCliente + QStringLiteral(": ") + error +
                Identificacion());
}

void TClientConnection::ProcesaBuffer() {
    // Cut with a moving offset and drop the consumed front once: many frames in one segment stay linear.
    qsizetype pos = 0;
    while (pos < RxBuffer.size() && !Cerrando) {
        const Corte c = CortaTrama(QByteArrayView(RxBuffer).sliced(pos), Reconocedores());
        // The frame is incomplete. The uncut rest stays in RxBuffer and is joined by the next
        // read.
        if (c.tipo == TipoCorte::Esperar)
            break;
        if (c.tipo == TipoCorte::FueraDeProtocolo) {
            srv.Tramas.Rechazada(QStringLiteral("desconocido"), "fuera_de_protocolo");
            FueraDeProtocolo(c.trama, c.motivo);
            // Returning skips the remove below, which is harmless because FueraDeProtocolo has
            // already cleared the buffer.
            return;
        }
        pos += c.consumir;
        // The flag is reset before each handler, so finding it set afterwards means that handler
        // cleared RxBuffer. pos then no longer fits the buffer, so the loop returns without
        // removing.
        bufferVaciado = false;
        if (c.tipo == TipoCorte::Texto) {
            ProcesaComandoTexto(c.trama);
        } else if (c.tipo == TipoCorte::Trama) {
            srv.ProcesaMensaje(*this, Protocolos().at(c.protocolo), c.trama);
        }
        if (bufferVaciado)
            return;
    }
    // The consumed front is removed once, after the loop. A QUIT or DISCONNECTED line stops the
    // loop through Cerrando and still has its bytes removed here.
    RxBuffer.remove(0, pos);
    // Memory of a large read goes back: an idle connection keeps only what waits to be cut.
    if (RxBuffer.capacity() > MAX_RETENIDO) {
        if (RxBuffer.isEmpty())
            RxBuffer = QByteArray();
        else
            RxBuffer.squeeze();
    }
}

void TClientConnection::FueraDeProtocolo(const QByteArray& Msg, const QString& Motivo) {
    VaciaBuffer();
    if (ProtocoloValidado) {
        RevisaFuera();
        // RevisaFuera first opens a new window if the current one is a second old, so the count
        // covers only this window. Lines past the limit are only counted, and the connection joins
        // ConFueraOcultas so the listener's RevisaRafagasFuera can summarise it later.
        if (++FueraCuenta > RegistroLog::LOG_RAFAGA_MAX) {
            ++FueraOcultas;
            srv.ConFueraOcultas.insert(this);
            return;
        }
        srv.log.Log(QStringLiteral("Mensaje fuera de protocolo ignorado de ") + IpCliente + QStringLiteral(" (") + Motivo +
                    QStringLiteral(")") + Identificacion() + QStringLiteral(" <") + TextoVisible(Msg) +
                    QStringLiteral(">"));
    } else {
        // Log lines are limited per client IP, but the close happens every time.
        if (srv.log.Limita(QStringLiteral("Conexiones fuera de protocolo cerradas"), IpCliente))
            srv.log.Log(QStringLiteral("Conexión fuera de protocolo cerrada: ") + IpCliente + QStringLiteral(" (") + Motivo +
                        QStringLiteral(") <") + TextoVisible(Msg) + QStringLiteral(">") + DatosSocket());
        SolicitaCierre(QStringLiteral("fuera de protocolo"));
    }
}

void TClientConnection::RevisaFuera(bool forzar) {
    const quint64 ahora = srv.reloj.tickMs();
    // FueraIni starts at 0, so on a clock running more than a second the first call opens a fresh
    // window.
    if (!forzar && ahora - FueraIni < 1000)
        return;
    if (FueraOcultas > 0)
        srv.log.Log(QStringLiteral("Mensajes fuera de protocolo ignorados de %1: %2 en el último segundo (%3 sin detalle)")
                        .arg(IpCliente)
                        .arg(FueraCuenta)
                        .arg(FueraOcultas) +
                    Identificacion());
    // The counters are reset even when nothing was held back, which starts the next window.
    FueraCuenta = 0;
    FueraOcultas = 0;
    FueraIni = ahora;
}

void TClientConnection::ProcesaComandoTexto(const QByteArray& Msg) {
    // The line is trimmed and upper-cased, so " ip\r" matches IP.
    const QString s = DeBytes(Msg).trimmed().toUpper();
    // Unvalidated connections fall through to the else branch, where IP or HOSTNAME counts as an
    // unknown command and closes them. QUIT is accepted either way.
    if (ProtocoloValidado && (s == QLatin1String("IP") || s == QLatin1String("HOSTNAME"))) {
        // With 3 tokens per 30000 ms, a fourth query in quick succession is ignored, and is logged
        // at most as the limiter allows.
        if (!ConsultasHost.Toma(srv.reloj.tickMs())) {
            if (srv.log.Limita(QStringLiteral("Comandos IP/HOSTNAME ignorados por exceso"), IpCliente))
                srv.log.Log(QStringLiteral("Comando ") + s + QStringLiteral(" ignorado de ") + IpCliente +
                            QStringLiteral(" (más de %1 por conexión cada %2 s)").arg(CONSULTAS_HOST).arg(CONSULTA_HOST_MS / 1000) +
                            Identificacion());
            return;
        }
        const bool ip = s == QLatin1String("IP");
        if (srv.log.Limita(QStringLiteral("Comandos IP/HOSTNAME"), IpCliente))
            srv.log.Log(QStringLiteral("Client ") + IpCliente +
                        (ip ? QStringLiteral(" Requested For Ip Address and Sent Successfully")
                            : QStringLiteral(" Requested For Hostname and Sent Successfully")));
        // After the answers to the frames before it.
        EnviaPendientes();
        Envia(ABytes(ip ? srv.RespuestaIP : srv.RespuestaHostName) + '\x7f');
    } else if (s == QLatin1String("QUIT") || s == QLatin1String("DISCONNECTED")) {
        // Unlike SolicitaCierre, this keeps the buffer and leaves CierreSolicitado and
        // MomentoCierre untouched. Setting Cerrando is enough to stop the cutting loop.
        EnviaPendientes();
        MotivoCierre = QStringLiteral("comando ") + s + QStringLiteral(" del equipo");
        Cerrando = true;
        CierraDiferido();
    } else {
        FueraDeProtocolo(Msg, QStringLiteral("comando no reconocido"));
    }
}

void TClientConnection::Valida(const QString& Proto, const Identidad& identidad) {
    // The protocol is always replaced. The account, MAC and serial change only when the new frame
    // carries them.
    ProtocoloValidado = true;
    Protocolo = Proto;
    if (!identidad.Cuenta.isEmpty())
        Cuenta = identidad.Cuenta;
    // A frame without MAC keeps the MAC learnt earlier on the connection.
    if (!identidad.Mac.isEmpty())
        MacAddress = identidad.Mac;
    if (!identidad.Serie.isEmpty())
        Serie = identidad.Serie;
}

void TClientConnection::EnviaPendientes() {
    // EnviaRespuestas takes no connection, so this flushes the whole turn's queue, not only this
    // connection's answers.
    if (RespuestasPendientes > 0)
        srv.EnviaRespuestas();
}
