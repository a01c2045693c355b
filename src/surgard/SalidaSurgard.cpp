/*
 * Plays the receiver side of a Sur-Gard link for one monitoring client. The Escucha listener
 * accepts connections, and WSSurgardClientConnect filters them by ClientesPermitidos and keeps a
 * single current client. ProcesaSalidaSurgard sends queued events, or else heartbeats, one frame
 * at a time. ACK and NAK bytes from the client go through Respuesta, which matches each to the
 * oldest copy in SgCopias, marks events sent in the queue and validates the client on its first
 * ACK. The 200 ms timer, the posted WM_VEK_SURGARD event and every chunk of received data all
 * drive ProcesaSalidaSurgard. Failures counted in FallaSurgard can close the client, after which
 * nothing more is sent to it.
 */
#include "surgard/SalidaSurgard.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>

#include "base/Carga.h"
#include "base/Configuracion.h"
#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "base/Texto.h"
#include "store/BaseDatos.h"
#include "store/ColaEventos.h"
#include "tramas/TramasSurgard.h"

namespace {
// Refusal lines of disallowed addresses are remembered for this many addresses at most.
constexpr int MAX_NO_PERMITIDOS = 256;
// Copies of one frame remembered for their answers; a client that never answers cannot grow the list.
constexpr size_t MAX_COPIAS = 64;

// The connection type the listener's Fabrica builds; it hands every received chunk to the owning
// SalidaSurgard.
class ConexionSurgard : public Conexion {
public:
    explicit ConexionSurgard(SalidaSurgard& s) : salida(s) {}

protected:
    void AlRecibir(QByteArrayView datos) override { salida.WSSurgardDataAvailable(*this, datos); }

private:
    SalidaSurgard& salida;
};

QStringList Entradas(const QString& lista) {
    static const QRegularExpression separadores(QStringLiteral("[,;\\s]+"));
    return lista.split(separadores, Qt::SkipEmptyParts);
}

QString Mensaje(const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
}
}

bool DireccionPermitida(const QString& direccion, const QString& lista) {
    const QStringList entradas = Entradas(lista);
    // "*" wins before the peer is even parsed, so with it any peer, even an unreadable one, is
    // allowed.
    if (entradas.contains(QStringLiteral("*")))
        return true;
    const QHostAddress par(direccion);
    if (par.isNull())
        return false;
    // A dual-stack listener reports IPv4 peers as ::ffff:a.b.c.d; both forms are tried.
    QList<QHostAddress> formas{par};
    bool esV4 = false;
    const quint32 v4 = par.toIPv4Address(&esV4);
    if (esV4 && par.protocol() == QAbstractSocket::IPv6Protocol)
        formas << QHostAddress(v4);
    else if (esV4)
        formas << QHostAddress(QStringLiteral("::ffff:") + par.toString());
    for (const QString& entrada : entradas) {
        const auto [red, prefijo] = QHostAddress::parseSubnet(entrada);
        // An unreadable entry gives a negative prefix and is skipped, as EntradasNoValidas
        // reports.
        if (prefijo < 0)
            continue;
        for (const QHostAddress& forma : formas)
            if (forma.isInSubnet(red, prefijo))
                return true;
    }
    return false;
}

// Uses the same test as the skip in DireccionPermitida, so each entry returned here is one that
// can never match.
QStringList EntradasNoValidas(const QString& lista) {
    QStringList malas;
    for (const QString& entrada : Entradas(lista))
        if (entrada != QLatin1String("*") && QHostAddress::parseSubnet(entrada).second < 0)
            malas << entrada;
    return malas;
}

SalidaSurgard::SalidaSurgard(Configuracion& c, ColaEventos& q, BaseDatos& b, RegistroLog& l, Reloj& r,
                             QObject* parent)
    : QObject(parent), cfg(c), cola(q), bd(b), log(l), reloj(r) {
    // Only the interval is set here; the timer stays stopped.
    TimSurgard.setInterval(200);
    connect(&TimSurgard, &QTimer::timeout, this, &SalidaSurgard::TimSurgardTimer);
    // Every accepted connection is built here, so its data reaches WSSurgardDataAvailable.
    WSSurgard.Fabrica = [this] { return new ConexionSurgard(*this); };
    WSSurgard.AlConectar = [this](Conexion& c) { WSSurgardClientConnect(c); };
    WSSurgard.AlDesconectar = [this](Conexion& c) { WSSurgardClientDisconnect(c); };
    // Only logs the close, and only when log.DetalleRafaga(2) allows it.
    WSSurgard.AlDesbordar = [this](Conexion& c, qsizetype pendientes) {
        if (log.DetalleRafaga(2))
            log.Log(QStringLiteral("Surgard: cliente cerrado por tramas sin leer: ") + c.DireccionPar() +
                    QStringLiteral(" (%1 bytes por enviar)").arg(pendientes));
    };
    WSSurgard.AlError = [this](const QString& error) {
        // A listener that failed is closed, so the timer restarts it within 5 s.
        log.Log(QStringLiteral("Error en servidor Surgard: ") + error);
        WSSurgard.Cierra();
        LedSurgard();
    };
}

SalidaSurgard::~SalidaSurgard() {
    // The listener's destructor closes the connections; none of them may call back into us.
    ClienteSurgard = nullptr;
    WSSurgard.AlConectar = nullptr;
    WSSurgard.AlDesconectar = nullptr;
    WSSurgard.AlError = nullptr;
}

// A start of 0 means never and always counts as elapsed. Otherwise it is unsigned tick arithmetic:
// start 1000, now 6000, 5000 ms gives true.
bool SalidaSurgard::Pasaron(quint64 desde, qint64 ms) const {
    return desde == 0 || reloj.tickMs() - desde >= quint64(ms);
}

void SalidaSurgard::IniciaSurgard() {
    // The attempt time is stored before trying, so a failing start is retried by the timer every 5
    // s rather than on every 200 ms tick.
    SgUltimoIntentoListen = reloj.tickMs();
    // A client's link does not depend on the listening socket: a current client stays current
    // (one already going away still gets its disconnect event).
    WSSurgard.Cierra();
    // An empty error text means the listener is up.
    const QString error = WSSurgard.Inicia(cfg.SurgardServidor, cfg.SurgardPuerto, BACKLOG_SURGARD);
    if (error.isEmpty()) {
        SgErrorListen.clear();
        log.Log(QStringLiteral("Servidor Surgard esperando cliente en ") + cfg.SurgardServidor + QLatin1Char(':') +
                cfg.SurgardPuerto + QStringLiteral("  Receptora ") + cfg.SurgardReceptora +
                QStringLiteral("  Línea ") + cfg.SurgardLinea + QStringLiteral("  Heartbeat ") +
                QString::number(cfg.HeartbeatSeg) + QStringLiteral(" s"));
        // Reported on each successful start; these entries still match nothing.
        const QStringList malas = EntradasNoValidas(cfg.ClientesPermitidos);
        if (!malas.isEmpty())
            log.Log(QStringLiteral("Surgard: entrada no válida en ClientesPermitidos (se ignora): ") +
                    malas.join(QLatin1Char(' ')));
    } else {
        // A repeated error is logged once instead of every 5 s. Success clears SgErrorListen, so
        // the next failure is logged again.
        if (error != SgErrorListen)
            log.Log(QStringLiteral("No se pudo iniciar el servidor Surgard (") + cfg.SurgardServidor +
                    QLatin1Char(':') + cfg.SurgardPuerto + QStringLiteral("): ") + error +
                    QStringLiteral("  (se reintenta cada 5 s)"));
        SgErrorListen = error;
    }
    LedSurgard();
}

void SalidaSurgard::DetieneSurgard() {
    try {
        // Closing only starts here; the list shrinks in the close callbacks, so iterating is safe.
        const auto& conexiones = WSSurgard.Conexiones();
        for (auto it = conexiones.rbegin(); it != conexiones.rend(); ++it)
            (*it)->CierraYa();
        WSSurgard.Cierra();
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error deteniendo servidor Surgard: ") + Mensaje(e));
    }
    // Once the pointer is dropped, the old client's later disconnect no longer matches
    // ClienteSurgard and is ignored.
    ClienteSurgard = nullptr;
    OlvidaTrama();
    LedSurgard();
}

// Drops the current frame and its copies. The event itself stays in the queue, since only an ACK
// marks it sent.
void SalidaSurgard::OlvidaTrama() {
    SgEsperando = SG_NADA;
    SgTipoActual = SG_NADA;
    SgConfirmada = false;
    SgCopias.clear();
}

// True while some copy has waited less than TiempoACK without an answer.
bool SalidaSurgard::CopiaAbierta() const {
    return std::any_of(SgCopias.cbegin(), SgCopias.cend(), [](const Copia& c) { return !c.Vencida; });
}

// estado is emitted on every call; escuchando only when the listening state differs from the last
// one shown.
void SalidaSurgard::LedSurgard() {
    const bool activo = WSSurgard.Escuchando();
    emit estado(Estado());
    if (activo != escuchandoMostrado) {
        escuchandoMostrado = activo;
        emit escuchando(activo);
    }
}

EstadoSurgard SalidaSurgard::Estado() const {
    EstadoSurgard e;
    // Not listening gives Detenido even with a client connected. No client gives Esperando. A
    // client that has sent an ACK gives Validado; otherwise APrueba.
    e.enlace = !WSSurgard.Escuchando() ? EstadoSurgard::Detenido
               : !ClienteSurgard       ? EstadoSurgard::Esperando
               : SgValidado            ? EstadoSurgard::Validado
                                       : EstadoSurgard::APrueba;
    e.Puerto = cfg.SurgardPuerto;
    if (ClienteSurgard)
        e.ClienteIP = SgClienteIP;
    e.Receptora = cfg.SurgardReceptora;
    e.Linea = cfg.SurgardLinea;
    if (SgUltimoHBOK != 0)
        e.UltimoHeartbeatOK = FechaDeDias(SgUltimoHBOK);
    return e;
}

// The connection is closed every time; only the log line is limited, to one per address per
// minute.
void SalidaSurgard::RechazaNoPermitido(Conexion& Client) {
    const QString direccion = Client.DireccionPar();
    Client.CierraYa();
    auto it = ultimoLogNoPermitido.find(direccion);
    if (it != ultimoLogNoPermitido.end()) {
        if (!Pasaron(*it, 60000))
            return;
    } else if (ultimoLogNoPermitido.size() >= MAX_NO_PERMITIDOS) {
        ultimoLogNoPermitido.removeIf(
            [this](QHash<QString, quint64>::iterator i) { return Pasaron(i.value(), 60000); });
        // A flood from many addresses must not grow the map (or the log) without bound.
        if (ultimoLogNoPermitido.size() >= MAX_NO_PERMITIDOS)
            return;
    }
    ultimoLogNoPermitido.insert(direccion, reloj.tickMs());
    log.Log(QStringLiteral("Cliente Surgard no permitido ") + direccion + QStringLiteral(" (ClientesPermitidos: ") +
            cfg.ClientesPermitidos + QStringLiteral("), conexión cerrada"));
}

void SalidaSurgard::WSSurgardClientConnect(Conexion& Client) {
    try {
        // The port has no authentication: only the allowed addresses may acknowledge events.
        if (!DireccionPermitida(Client.DireccionPar(), cfg.ClientesPermitidos)) {
            RechazaNoPermitido(Client);
            return;
        }
        // "address:port", as shown in the log and in Estado.
        const QString ip = Client.DireccionPar() + QLatin1Char(':') + QString::number(Client.PuertoPar());
        // A validated client keeps its place: newcomers are counted and closed. An unvalidated
        // client is replaced by the newcomer.
        if (ClienteSurgard && ClienteSurgard != &Client) {
            if (SgValidado) {
                ++SgRechazos;
                if (Pasaron(SgUltimoLogRechazo, 60000))
                    ReportaRechazosSurgard(ip);
                Client.CierraDiferido();
                return;
            }
            log.Log(QStringLiteral("Cliente Surgard sin validar ") + SgClienteIP +
                    QStringLiteral(" reemplazado por la conexión nueva ") + ip);
            ClienteSurgard->CierraDiferido();
            ClienteSurgard = nullptr;
        }
        // The new client starts with no frame, no failures and no heartbeat sent. Its first frame
        // decides validation: a queued event, or a heartbeat when there is none.
        ClienteSurgard = &Client;
        SgClienteIP = ip;
        OlvidaTrama();
        SgFallas = 0;
        SgCerrando = false;
        SgValidado = false;
        SgUltimoHeartbeat = 0;
        // Cleared so that Estado shows no acknowledged heartbeat for this client.
        SgUltimoHBOK = 0;
        log.Log(QStringLiteral("Cliente Surgard conectado: ") + ip + QStringLiteral(" (a prueba hasta su primer ACK)"));
        LedSurgard();
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error en conexión de cliente Surgard: ") + Mensaje(e));
    }
}

// Logs a single line for one refusal and a count for several, then restarts the count and the
// minute. The timer passes "-" as the last address.
void SalidaSurgard::ReportaRechazosSurgard(const QString& UltimaIP) {
    if (SgRechazos <= 0)
        return;
    if (SgRechazos == 1)
        log.Log(QStringLiteral("Cliente Surgard rechazado ") + UltimaIP +
                QStringLiteral(": ya hay un cliente conectado (") + SgClienteIP + QLatin1Char(')'));
    else
        log.Log(QStringLiteral("Cliente Surgard: ") + QString::number(SgRechazos) +
                QStringLiteral(" conexiones rechazadas en el último minuto") + QStringLiteral(" (última: ") +
                UltimaIP + QStringLiteral("); ya hay un cliente conectado (") + SgClienteIP + QLatin1Char(')'));
    SgRechazos = 0;
    SgUltimoLogRechazo = reloj.tickMs();
}

void SalidaSurgard::WSSurgardClientDisconnect(Conexion& Client) {
    // Only the current client's disconnect counts; a replaced, refused or already dropped
    // connection is ignored.
    if (&Client != ClienteSurgard)
        return;
    if (SgTipoActual == SG_EVENTO && !SgConfirmada)
        log.Log(QStringLiteral("Cliente Surgard desconectado sin confirmar el evento ") + QString::number(SgIdEvento) +
                QStringLiteral(" (queda pendiente en la cola)"));
    log.Log(QStringLiteral("Cliente Surgard desconectado: ") + SgClienteIP);
    ClienteSurgard = nullptr;
    SgClienteIP.clear();
    OlvidaTrama();
    SgCerrando = false;
    SgValidado = false;
    LedSurgard();
}

void SalidaSurgard::WSSurgardDataAvailable(Conexion& Sender, QByteArrayView Datos) {
    CgSeccion medida(CategoriaCarga::Sg);
    // The socket layer hands over everything read; bytes of any other connection are dropped here.
    if (&Sender != ClienteSurgard || Datos.isEmpty())
        return;
    try {
        // Every other byte is ignored. Each ACK or NAK byte is one answer, so two ACK bytes in one
        // chunk answer the two oldest copies.
        for (const char b : Datos)
            if (b == SG_ACK || b == SG_NAK)
                Respuesta(b == SG_ACK);
        LedSurgard();
        // After the answers, the next frame is tried at once rather than at the next timer tick.
        ProcesaSalidaSurgard();
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error procesando respuesta del cliente Surgard: ") + Mensaje(e));
    }
}

void SalidaSurgard::Respuesta(bool ack) {
    if (SgCopias.empty())
        return; // nothing was sent that is still owed an answer
    // Answers come in the order of the copies: this one is the oldest copy's. When that copy had
    // already waited TiempoACK, its time-out was counted and the answer is late.
    const bool tarde = SgCopias.front().Vencida;
    SgCopias.pop_front();
    // Recorded for every ACK, late or not.
    if (ack)
        SgTickACK = reloj.tickMs();
    const bool evento = SgTipoActual == SG_EVENTO;
    const QString sufijo = tarde ? QStringLiteral(" (respuesta tardía)") : QString();
    // A late NAK is only logged, and only for an event. A timely NAK on an unconfirmed frame
    // counts a failure. A NAK on a frame already confirmed changes nothing.
    if (!ack) {
        if (tarde) {
            if (evento)
                log.Log(QStringLiteral("Surgard NAK evento ") + QString::number(SgIdEvento) + sufijo);
        } else if (!SgConfirmada) {
            FallaSurgard(QStringLiteral("NAK del cliente"));
        }
        return;
    }
    // A late ACK credits its frame but says nothing of the link now: the failures stand.
    if (!tarde)
        SgFallas = 0;
    if (SgConfirmada)
        return; // another copy's answer: the frame is already delivered
    // Later copies still owed an answer stay in SgCopias. The next frame waits until they are
    // answered or have waited TiempoACK, and that wait counts no failure.
    SgConfirmada = true;
    SgEsperando = SG_NADA;
    if (evento) {
        log.Log(QStringLiteral("Surgard ACK evento ") + QString::number(SgIdEvento) + sufijo);
        // Only here is an event marked sent; without an ACK it stays pending in the queue.
        cola.MarcaEventoEnviado(SgIdEvento);
    } else {
        // A day number is kept for display, and the monotonic tick alongside it.
        SgUltimoHBOK = DiasDesde1899(reloj.ahora());
        SgTickHBOK = reloj.tickMs();
        if (cfg.MostrarHB)
            log.Log(QStringLiteral("Surgard ACK heartbeat") + sufijo);
    }
    // The first ACK of either kind, event or heartbeat, validates the client.
    if (!SgValidado) {
        SgValidado = true;
        log.Log(QStringLiteral("Cliente Surgard validado: ") + SgClienteIP);
    }
}

void SalidaSurgard::FallaSurgard(const QString& Motivo) {
    ++SgFallas;
    ++SgFallasTotal;
    const QString que =
        SgTipoActual == SG_EVENTO ? QStringLiteral("evento ") + QString::number(SgIdEvento) : QStringLiteral("heartbeat");
    log.Log(QStringLiteral("Surgard: ") + Motivo + QStringLiteral(" (") + que + QStringLiteral(", falla ") +
            QString::number(SgFallas) + QLatin1Char(')'));
    SgEsperando = SG_NADA;
    // An unvalidated client is closed on its first failure. A validated one is closed after
    // MaxFallasACK failures in a row, for example on the third with MaxFallasACK 3. A timely ACK
    // resets the run, and MaxFallasACK 0 never closes.
    if (!SgValidado && ClienteSurgard) {
        log.Log(QStringLiteral("Surgard: el cliente ") + SgClienteIP +
                QStringLiteral(" no confirmó su primer mensaje, se cierra su conexión"));
        SgFallas = 0;
        // SgCerrando makes ProcesaSalidaSurgard send nothing until a disconnect or a new
        // connection clears it.
        SgCerrando = true;
        ClienteSurgard->CierraDiferido();
    } else if (cfg.MaxFallasACK > 0 && SgFallas >= cfg.MaxFallasACK && ClienteSurgard) {
        log.Log(QStringLiteral("Surgard: el cliente ") + SgClienteIP + QStringLiteral(" no confirma (") +
                QString::number(SgFallas) + QStringLiteral(" fallas seguidas), se cierra su conexión"));
        SgFallas = 0;
        SgCerrando = true;
        ClienteSurgard->CierraDiferido();
    }
}

void SalidaSurgard::EnviaTramaSurgard(const QByteArray& Trama, int Tipo, qint64 IdEvento) {
    if (!ClienteSurgard)
        return;
    // A failed send records no copy and leaves the current frame as it was.
    if (!ClienteSurgard->Envia(Trama)) {
        log.Log(QStringLiteral("Error enviando al cliente Surgard: ") + ClienteSurgard->ErrorEnvio());
        return;
    }
    // Anything but another copy of the frame still waiting for its ACK is a new current frame.
    if (Tipo != SgTipoActual || IdEvento != SgIdEvento || SgConfirmada) {
        SgCopias.clear();
        SgConfirmada = false;
        SgTipoActual = Tipo;
        SgIdEvento = IdEvento;
    }
    SgEsperando = Tipo;
    SgMomentoEnvio = reloj.tickMs();
    SgCopias.push_back({SgMomentoEnvio, false});
    // Capped at MAX_COPIAS by dropping the oldest copy; a later answer to it is taken by the
    // next-oldest copy.
    if (SgCopias.size() > MAX_COPIAS)
        SgCopias.pop_front();
    // Only heartbeats move SgUltimoHeartbeat, so sending events does not postpone the next
    // heartbeat.
    if (Tipo == SG_HEARTBEAT) {
        SgUltimoHeartbeat = SgMomentoEnvio;
        if (cfg.MostrarHB)
            log.Log(QStringLiteral("Surgard TX heartbeat: <") + TextoVisible(Trama) + QLatin1Char('>'));
    } else {
        log.Log(QStringLiteral("Surgard TX: <") + TextoVisible(Trama) + QStringLiteral(">  evento ") +
                QString::number(IdEvento));
    }
}

void SalidaSurgard::ProcesaSalidaSurgard() {
    // Nothing is sent while the client is being closed or is no longer connected.
    if (!ClienteSurgard || SgCerrando || !ClienteSurgard->Conectada())
        return;
    // Each copy expires once. For example, with TiempoACK 5, a copy sent at tick 1000 expires on
    // the first pass at or after 6000, counting a failure if the frame is unconfirmed.
    for (Copia& c : SgCopias) {
        if (c.Vencida || !Pasaron(c.Enviada, qint64(cfg.TiempoACK) * 1000))
            continue;
        c.Vencida = true;
        // A copy of a frame already delivered fails nothing.
        if (!SgConfirmada) {
            FallaSurgard(QStringLiteral("sin respuesta en ") + QString::number(cfg.TiempoACK) + QStringLiteral(" s"));
            // Stops as soon as a failure started closing the client.
            if (SgCerrando)
                return;
        }
    }
    // An answer still due belongs to the current frame: nothing else may go out before it.
    if (CopiaAbierta())
        return;
    // Queued events go before heartbeats. When none is sent, control falls through to the
    // heartbeat check: one is due after HeartbeatSeg since the last heartbeat, or as the first
    // frame to an unvalidated client. For example, with HeartbeatSeg 30 and the last heartbeat at
    // tick 100000, the next goes on the first pass after 130000.
    if (bd.BDClientesOK && cola.EventosPendientes > 0) {
        try {
            if (const auto ev = cola.SiguienteEvento()) {
                // A SIA event goes as the panel sent it, whatever its account's length.
                const bool sia = !ev->DatosSIA.isEmpty();
                // Computed from the account and RecortaCuentasLargas; for a SIA event it is not
                // used.
                const DisposicionCID d = EligeDisposicionCID(ev->Cuenta, cfg.RecortaCuentasLargas);
                const QByteArray trama =
                    sia ? TramaSurgardSIA(cfg.SurgardReceptora, cfg.SurgardLinea, ev->Cuenta, ev->DatosSIA,
                                          ev->ExtendidosSIA)
                    : d == DisposicionCID::Cid58
                        ? TramaSurgardCID58(cfg.SurgardReceptora, cfg.SurgardLinea, ev->Cuenta, ev->Calificador,
                                            ev->Evento, ev->Particion, ev->Zona)
                        : TramaSurgardCID(cfg.SurgardReceptora, cfg.SurgardLinea, ev->Cuenta, ev->Calificador,
                                          ev->Evento, ev->Particion, ev->Zona);
                // Once per account: a panel with a long account would otherwise fill the log.
                if (!sia && d == DisposicionCID::Cid18Recortada && !CuentasLargasAvisadas.contains(ev->Cuenta)) {
                    // When the set is full it starts again empty.
                    if (CuentasLargasAvisadas.size() >= CUENTAS_AVISADAS_MAX)
                        CuentasLargasAvisadas.clear();
                    CuentasLargasAvisadas.insert(ev->Cuenta);
                    // The line also needs log.Limita to let it through.
                    if (log.Limita(QStringLiteral("Cuentas largas recortadas")))
                        log.Log(QStringLiteral("Surgard: la cuenta ") + TextoVisible(ev->Cuenta) +
                                QStringLiteral(" tiene más de 4 dígitos, se envía como ") + AjustaCampo(ev->Cuenta, 4));
                }
                // The attempt is counted before sending, even if Envia then fails.
                cola.SumaIntento(ev->Id);
                EnviaTramaSurgard(trama, SG_EVENTO, ev->Id);
                return;
            }
            // The counter said events were pending but none came, so it is recounted and later
            // passes stop trying.
            cola.RecuentaEventos();
        } catch (const std::exception& e) {
            log.Log(QStringLiteral("Error leyendo la cola para Surgard: ") + Mensaje(e));
        }
    }
    // A new client gets one heartbeat even with HeartbeatSeg 0, so that it can be validated.
    if ((cfg.HeartbeatSeg > 0 && Pasaron(SgUltimoHeartbeat, qint64(cfg.HeartbeatSeg) * 1000)) ||
        (!SgValidado && SgUltimoHeartbeat == 0))
        EnviaTramaSurgard(TramaSurgardHeartbeat(cfg.SurgardReceptora), SG_HEARTBEAT, 0);
}

void SalidaSurgard::TimSurgardTimer() {
    CgSeccion medida(CategoriaCarga::Sg);
    TickSurgard = reloj.tickMs();
    try {
        // While the listener is down the timer only retries it, at most every 5 s, and sends no
        // frame.
        if (!WSSurgard.Escuchando()) {
            if (Pasaron(SgUltimoIntentoListen, 5000))
                IniciaSurgard();
            return;
        }
        // Refusals still uncounted in the log are summarized once a minute has passed since the
        // last summary.
        if (SgRechazos > 0 && Pasaron(SgUltimoLogRechazo, 60000))
            ReportaRechazosSurgard(QStringLiteral("-"));
        ProcesaSalidaSurgard();
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error en salida Surgard: ") + Mensaje(e));
    }
}

void SalidaSurgard::PideSalidaSurgard() {
    // At most one posted request is pending at a time, and none are posted once Saliendo is set.
    if (SurgardMsgPendiente || Saliendo)
        return;
    SurgardMsgPendiente = true;
    // Posted, so the work runs later from the event loop rather than inside the caller.
    QCoreApplication::postEvent(this, new QEvent(WM_VEK_SURGARD));
}

bool SalidaSurgard::event(QEvent* e) {
    if (e->type() == WM_VEK_SURGARD) {
        WMVekSurgard();
        return true;
    }
    return QObject::event(e);
}

void SalidaSurgard::WMVekSurgard() {
    CgSeccion medida(CategoriaCarga::Sg);
    // Cleared first, so a request made during processing posts a new event.
    SurgardMsgPendiente = false;
    // Checked again, since Saliendo may have been set after the event was posted.
    if (Saliendo)
        return;
    try {
        ProcesaSalidaSurgard();
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error en salida Surgard: ") + Mensaje(e));
    }
}
