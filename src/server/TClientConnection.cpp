#include "server/TClientConnection.h"

#include "base/Carga.h"
#include "base/Configuracion.h"
#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "base/Texto.h"
#include "server/ManejoNTCOM.h"
#include "tramas/Cortador.h"
#include "server/ServidorComunicadores.h"
#include "sia/Sia.h"
#include "store/ColaEventos.h"

TClientConnection::TClientConnection(ServidorComunicadores& s) : srv(s) {
    CgSeccion medida(CategoriaCarga::Crea);
    MomentoConexion = UltimaActividad = srv.reloj.tickMs();
    OrdenConexion = ++srv.ConexionesAceptadas;
}

TClientConnection::~TClientConnection() {
    CgSeccion medida(CategoriaCarga::Lib);
    srv.ConFueraOcultas.remove(this);
    srv.QuitaIdentidad(*this);
}

QString TClientConnection::Identificacion() const {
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
    const auto Pared = [&](quint64 t) { return ahora.addMSecs(-qint64(tick - qMin(t, tick))); };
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
    if (!Motivo.isEmpty())
        MotivoCierre = Motivo;
    Cerrando = true;
    CierreSolicitado = true;
    MomentoCierre = srv.reloj.tickMs();
    VaciaBuffer();
    CierraDiferido();
}

void TClientConnection::ConnectionDataAvailable(QByteArrayView datos) {
    if (Cerrando || datos.isEmpty())
        return;
    CgSeccion medida(CategoriaCarga::Msg);
    UltimaActividad = srv.reloj.tickMs();
    RxBuffer.append(datos);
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
        const Corte c = CortaTrama(QByteArrayView(RxBuffer).sliced(pos));
        if (c.tipo == TipoCorte::Esperar)
            break;
        if (c.tipo == TipoCorte::FueraDeProtocolo) {
            FueraDeProtocolo(c.trama, c.motivo);
            return;
        }
        pos += c.consumir;
        bufferVaciado = false;
        switch (c.tipo) {
        case TipoCorte::SIA:
            ProcesaMensajeSIA(c.trama);
            break;
        case TipoCorte::NTCOM:
            ProcesaMensajeNTCOM(c.trama);
            break;
        case TipoCorte::Texto:
            ProcesaComandoTexto(c.trama);
            break;
        default:
            break;
        }
        if (bufferVaciado)
            return;
    }
    RxBuffer.remove(0, pos);
}

void TClientConnection::FueraDeProtocolo(const QByteArray& Msg, const QString& Motivo) {
    VaciaBuffer();
    if (ProtocoloValidado) {
        RevisaFuera();
        if (++FueraCuenta > RegistroLog::LOG_RAFAGA_MAX) {
            ++FueraOcultas;
            srv.ConFueraOcultas.insert(this);
            return;
        }
        srv.log.Log(QStringLiteral("Mensaje fuera de protocolo ignorado de ") + IpCliente + QStringLiteral(" (") + Motivo +
                    QStringLiteral(")") + Identificacion() + QStringLiteral(" <") + TextoVisible(Msg) +
                    QStringLiteral(">"));
    } else {
        srv.log.Log(QStringLiteral("Conexión fuera de protocolo cerrada: ") + IpCliente + QStringLiteral(" (") + Motivo +
                    QStringLiteral(") <") + TextoVisible(Msg) + QStringLiteral(">") + DatosSocket());
        SolicitaCierre(QStringLiteral("fuera de protocolo"));
    }
}

void TClientConnection::RevisaFuera(bool forzar) {
    const quint64 ahora = srv.reloj.tickMs();
    if (!forzar && ahora - FueraIni < 1000)
        return;
    if (FueraOcultas > 0)
        srv.log.Log(QStringLiteral("Mensajes fuera de protocolo ignorados de %1: %2 en el último segundo (%3 sin detalle)")
                        .arg(IpCliente)
                        .arg(FueraCuenta)
                        .arg(FueraOcultas) +
                    Identificacion());
    FueraCuenta = 0;
    FueraOcultas = 0;
    FueraIni = ahora;
}

void TClientConnection::ProcesaComandoTexto(const QByteArray& Msg) {
    const QString s = DeBytes(Msg).trimmed().toUpper();
    if (ProtocoloValidado && (s == QLatin1String("IP") || s == QLatin1String("HOSTNAME"))) {
        const bool ip = s == QLatin1String("IP");
        srv.log.Log(QStringLiteral("Client ") + IpCliente +
                    (ip ? QStringLiteral(" Requested For Ip Address and Sent Successfully")
                        : QStringLiteral(" Requested For Hostname and Sent Successfully")));
        const QString respuesta = ip ? ServidorComunicadores::GetIp(srv.log) : ServidorComunicadores::GetHostName1(srv.log);
        Envia(ABytes(respuesta) + '\x7f');
    } else if (s == QLatin1String("QUIT") || s == QLatin1String("DISCONNECTED")) {
        MotivoCierre = QStringLiteral("comando ") + s + QStringLiteral(" del equipo");
        Cerrando = true;
        CierraDiferido();
    } else {
        FueraDeProtocolo(Msg, QStringLiteral("comando no reconocido"));
    }
}

void TClientConnection::ProcesaMensajeSIA(const QByteArray& Msg) {
    const int numero = srv.SiguienteContador();
    const ResultadoSIA r = ValidaSIA(Msg);
    if (!r.evento_ok) {
        // Refused by the fixed layout: the standard grammar has the last word.
        if (!ProcesaMensajeDC09(Msg, numero))
            FueraDeProtocolo(Msg, QStringLiteral("mensaje SIA DC-09 no válido"));
        return;
    }
    QList<CamposCID> eventos;
    if (!r.pooll)
        eventos += CamposCID{r.Calificador, r.CodEvento, r.Particion, r.Zona};
    AceptaSIA({Msg, numero, r.pooll, r.UltimaCuenta, r.UltimaMac, eventos, [&] { return ResumenSIA(Msg, r.pooll); },
               AckSIA(r)});
}

void TClientConnection::AceptaSIA(const MensajeSIA& m) {
    emit srv.actividad();
    if (!m.pooll || srv.cfg.MostrarPruebasVida)
        srv.log.Log(QStringLiteral("[%1] ").arg(m.numero) + TextoVisible(m.resumen().trimmed()) + QStringLiteral("  ") +
                    FechaHoraAmPm(srv.reloj.ahora()));
    // All of a frame's events are stored or none: a frame answered for part of them would be sent
    // again and store the rest twice.
    const bool lugar = m.eventos.isEmpty() || !srv.Cola ||
                       srv.Cola->HazLugar(int(m.eventos.size()), QStringLiteral("SIA ") + TextoVisible(m.cuenta));
    bool guardados = lugar;
    QStringList descripciones;
    for (const CamposCID& e : m.eventos) {
        if (!lugar)
            break;
        const qint64 idEvento =
            srv.Cola ? srv.Cola->GuardaEvento(QStringLiteral("SIA"), m.cuenta, m.mac, IpCliente, e.Calificador,
                                              e.CodEvento, e.Particion, e.Zona, DeBytes(m.trama))
                     : 0;
        guardados = guardados && idEvento > 0;
        descripciones += TextoVisible(DescripcionCID(e.Calificador, e.CodEvento, e.Particion, e.Zona));
        if (srv.Cola)
            srv.log.Log(muestradatos(TextoVisible(m.cuenta), descripciones.last(), srv.cfg.SurgardReceptora, IpCliente,
                                     srv.Cola->EventosPendientes));
    }

    ProtocoloValidado = true;
    Protocolo = QStringLiteral("SIA");
    if (!m.cuenta.isEmpty())
        Cuenta = m.cuenta;
    if (!m.mac.isEmpty())
        MacAddress = m.mac;

    // An alarm that was not stored is not acknowledged: the communicator retries or reports its failure.
    if (guardados)
        Envia(m.respuesta);
    else if (!srv.Cola || !srv.Cola->SinLugar())
        srv.log.Log(QStringLiteral("Evento SIA NO confirmado al equipo (no se pudo guardar en la cola): ") +
                    TextoVisible(m.cuenta) + QStringLiteral("  ") + descripciones.join(QStringLiteral(", ")) +
                    QStringLiteral("  ") + IpCliente);

    if (srv.Enlace)
        srv.Enlace->RegistraCliente(QStringLiteral("SIA"), MacAddress, Cuenta, IpCliente, PuertoCliente.toInt(), IdSocket);
    srv.CierraConexionesReemplazadas(*this);
}

void TClientConnection::ProcesaMensajeNTCOM(const QByteArray& Msg) {
    const int numero = srv.SiguienteContador();
    ClienteNTCOM cliente{*this, IpCliente, PuertoCliente.toInt(), IdSocket};
    const MensajeNTCOM m = srv.NTCOM.ProtocoloNTCOM(cliente, Msg, numero);
    if (!m.valido) {
        FueraDeProtocolo(Msg, m.motivo);
        return;
    }
    emit srv.actividad();
    if (!m.Serie_PE.isEmpty())
        Serie = m.Serie_PE;
    if (!m.Cuenta_PE.isEmpty())
        Cuenta = m.Cuenta_PE;
    if (Cerrando)
        return;
    ProtocoloValidado = true;
    Protocolo = QStringLiteral("NTCOM");
    srv.CierraConexionesReemplazadas(*this);
}
