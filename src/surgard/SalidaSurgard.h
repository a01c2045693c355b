#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QEvent>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>

#include "net/Escucha.h"

class BaseDatos;
class ColaEventos;
class Configuracion;
class RegistroLog;
class Reloj;

// True when the peer address is in the list of allowed clients: addresses or address/prefix
// ranges, IPv4 or IPv6, separated by commas, semicolons or blanks; "*" allows any address.
// An IPv4-mapped IPv6 peer also matches as its IPv4 address. Unreadable entries match nothing.
bool DireccionPermitida(const QString& direccion, const QString& lista);
// Entries of the list that are neither "*" nor an address or a range.
QStringList EntradasNoValidas(const QString& lista);

// What the link to the monitoring software shows: its state, the port, the client, the receiver and
// line numbers the frames carry, and the last acknowledged heartbeat (invalid: none yet).
struct EstadoSurgard {
    enum Enlace { Detenido, Esperando, APrueba, Validado };
    Enlace enlace = Detenido;
    QString Puerto, ClienteIP, Receptora, Linea;
    QDateTime UltimoHeartbeatOK;
    bool operator==(const EstadoSurgard&) const = default;
};

// The link to the monitoring software: it plays a Sur-Gard System III receiver for one client at a
// time, sends the queued events one frame per answer and keeps the idle link alive with heartbeats.
class SalidaSurgard : public QObject {
    Q_OBJECT
public:
    enum { SG_NADA = 0, SG_EVENTO = 1, SG_HEARTBEAT = 2 };
    static constexpr int BACKLOG_SURGARD = 15;
    static constexpr QEvent::Type WM_VEK_SURGARD = QEvent::Type(QEvent::User + 0x65);

    // The queue, database, settings, log and clock must outlive the link.
    SalidaSurgard(Configuracion& cfg, ColaEventos& cola, BaseDatos& bd, RegistroLog& log, Reloj& reloj,
                  QObject* parent = nullptr);
    ~SalidaSurgard() override;

    void IniciaSurgard();
    void DetieneSurgard();
    // Tells the views the link's state.
    void LedSurgard();
    EstadoSurgard Estado() const;
    void ReportaRechazosSurgard(const QString& UltimaIP);
    void FallaSurgard(const QString& Motivo);
    void EnviaTramaSurgard(const QByteArray& Trama, int Tipo, qint64 IdEvento);
    void ProcesaSalidaSurgard();
    void TimSurgardTimer();
    void PideSalidaSurgard();
    void WMVekSurgard();

    void WSSurgardClientConnect(Conexion& Client);
    void WSSurgardClientDisconnect(Conexion& Client);
    void WSSurgardDataAvailable(Conexion& Sender, QByteArrayView Datos);

    bool Escuchando() const { return WSSurgard.Escuchando(); }
    int PuertoLocal() const { return WSSurgard.PuertoLocal(); }

    Escucha WSSurgard;
    Conexion* ClienteSurgard = nullptr; // not owned: one of WSSurgard's connections
    QString SgClienteIP;
    int SgEsperando = SG_NADA;
    qint64 SgIdEvento = 0;
    // Monotonic milliseconds (Reloj::tickMs); 0 = never.
    quint64 SgMomentoEnvio = 0;
    quint64 SgUltimoHeartbeat = 0;
    quint64 SgUltimoIntentoListen = 0;
    quint64 SgUltimoLogRechazo = 0;
    // Shown to the operator: a date-time as a day number from 1899-12-30; 0 = none yet.
    double SgUltimoHBOK = 0;

    // The link carries one frame at a time: the current frame, sent once or more (copies). Every
    // answer that arrives while it is current belongs to it, and to its oldest copy still owed one,
    // so a late answer to an earlier copy never passes to a later frame. The next frame goes out
    // only once every copy has been answered or has waited TiempoACK since it was sent: a missing
    // answer costs one TiempoACK and shifts nothing.
    struct Copia {
        quint64 Enviada; // monotonic ms
        bool Vencida;    // waited TiempoACK without its answer
    };
    std::deque<Copia> SgCopias; // copies of the current frame still owed an answer, oldest first
    int SgTipoActual = SG_NADA; // kind of the current frame; SG_NADA: none
    bool SgConfirmada = false;  // the current frame got its ACK
    int SgFallas = 0;
    quint64 SgFallasTotal = 0; // since the start
    quint64 SgTickHBOK = 0;    // monotonic ms of the last acknowledged heartbeat; 0 = none yet
    quint64 SgTickACK = 0;     // the same for any acknowledged frame
    bool SgCerrando = false;
    bool SgValidado = false;
    QString SgErrorListen;
    int SgRechazos = 0;
    bool SurgardMsgPendiente = false;
    quint64 TickSurgard = 0;
    QTimer TimSurgard; // 200 ms, left stopped: the owner starts it after start-up
    bool Saliendo = false;
    QSet<QString> CuentasLargasAvisadas;  // long accounts already named in the log
    // Accounts named at most; past it the set starts again, so a name may come back once.
    static constexpr int CUENTAS_AVISADAS_MAX = 1000;

signals:
    void estado(const EstadoSurgard& estado);
    // Listener state, emitted when it changes.
    void escuchando(bool activo);

protected:
    bool event(QEvent* e) override;

private:
    bool Pasaron(quint64 desde, qint64 ms) const;
    void Respuesta(bool ack);
    void OlvidaTrama();
    bool CopiaAbierta() const;
    void RechazaNoPermitido(Conexion& Client);

    Configuracion& cfg;
    ColaEventos& cola;
    BaseDatos& bd;
    RegistroLog& log;
    Reloj& reloj;
    bool escuchandoMostrado = false;
    QHash<QString, quint64> ultimoLogNoPermitido; // address -> tick of its last refusal line
};
