#pragma once
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include "net/Escucha.h"
#include "server/ComandosComunicador.h"
#include "server/ContadoresTramas.h"
#include "server/EnlaceComunicadores.h"
#include "server/Identidades.h"
#include "server/ManejoNTCOM.h"
#include "server/TramasRecientes.h"
#include "tramas/Veredicto.h"
#include "store/ClavesSIA.h"

class Configuracion;
class RegistroLog;
class Reloj;
class ColaEventos;
class TClientConnection;
struct ProtocoloComunicador;

// The connections the listener holds, by protocol tag in the order protocols are listed. Without
// `desglose` only the total is shown, as right after a stop.
struct ConteoConexiones {
    int total = 0;
    QList<QPair<QString, int>> porProtocolo;
    bool desglose = false;
    bool operator==(const ConteoConexiones&) const = default;
};

// The communicators' listener: start, stop and retry, connect and disconnect lines, the
// connection counter and the message counter shared by every connection.
class ServidorComunicadores : public QObject {
    Q_OBJECT
public:
    // Descriptors kept for the Sur-Gard link, the database and the listeners: communicators never
    // take the last ones.
    static constexpr int RESERVA_DESCRIPTORES = 32;
    // Unsent bytes a communicator connection may hold: answers and commands are tens of bytes,
    // so only a peer that does not read reaches it.
    static constexpr qsizetype MAX_POR_ENVIAR = 4096;

    ServidorComunicadores(Configuracion& cfg, RegistroLog& log, Reloj& reloj, QObject* parent = nullptr);
    ~ServidorComunicadores() override;

    void IniciaServidor();
    void DetieneServidor();
    void TimServerTimer();
    void ActualizaContadorConexiones(int Ajuste);
    ConteoConexiones Conexiones(int Ajuste = 0) const;
    int SiguienteContador();
    void CierraEscucha(); // the listening socket only, as at shutdown
    // Summaries of held-back out-of-protocol lines, for connections that went quiet.
    void RevisaRafagasFuera();
    QSet<TClientConnection*> ConFueraOcultas;

    // Listening address and port as shown in the window; used at the next start, never saved.
    QString Direccion;
    QString Puerto;
    bool escucha = false;
    int contador = 0;
    QTimer TimServer;
    // Declared before the listener so that connections destroyed with it can still leave it.
    Identidades identidades;
    Escucha WSocketServer1;

    Configuracion& cfg;
    RegistroLog& log;
    Reloj& reloj;
    ColaEventos* Cola = nullptr;
    ClavesSIA ClavesSia;  // keys of encrypted SIA DC-09 frames

    EnlaceComunicadores* Enlace = nullptr;
    ContadoresTramas Tramas;
    TramasRecientes Recientes; // frames whose events committed lately, to store a repeat once
    ManejadorNTCOM NTCOM;
    ComandosComunicador Comandos;

    // The one accept path of every protocol: decide, store the frame's events, queue the answer
    // for the end of the turn, validate the connection, register, close replaced identities.
    void ProcesaMensaje(TClientConnection& c, const ProtocoloComunicador& p, const QByteArray& trama);
    // End of a turn of the loop: the turn's events are committed in one transaction, then the
    // answers go out in order; a frame whose events did not commit gets none.
    void EnviaRespuestas();
    void OlvidaRespuestas(TClientConnection& c);

    // The per-connection part of the 500 ms sweep: hung closes, silence, unproved connections.
    void RevisaConexiones();
    quint64 ConexionesAceptadas = 0;

    // The host's own address and name, looked up without DNS; the answers of the "IP" and
    // "HOSTNAME" commands, taken at each start of the listener so the loop never waits for them.
    static QString GetIp(RegistroLog& log);
    static QString GetHostName1(RegistroLog& log);
    QString RespuestaIP, RespuestaHostName;

signals:
    void estadoServidor(bool escuchando); // server lamp and the Start/Stop buttons
    void conexiones(const ConteoConexiones& conteo);
    void actividad();

private:
    struct RespuestaPendiente {
        TClientConnection* conexion; // null once it is gone
        QByteArray bytes;
        quint64 lote;                // transaction of its events, 0 when it has none
        QString noGuardado;
        QString protocolo;           // its frame is counted under it once the turn commits
        QByteArray huella;           // enters Recientes once its events commit; empty: never
        bool repetida = false;       // a repeat of an earlier frame of the turn, whose batch it waits for
    };
    QList<RespuestaPendiente> porEnviar;
    bool envioProgramado = false;

    void WSocketServer1ClientConnect(TClientConnection& c);
    void WSocketServer1ClientDisconnect(TClientConnection& c);
    void WSocketServer1Error(const QString& error);
    void LedEstadoServer();
};
