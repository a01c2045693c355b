#pragma once
#include <QObject>
#include <QTimer>
#include <functional>

#include "app/Lampara.h"
#include "net/Escucha.h"

class Configuracion;
class RegistroLog;
class Reloj;
class ColaEventos;
class TClientConnection;

// The communicators' listener: start, stop and retry, connect and disconnect lines, the
// connection counter and the message counter shared by every connection.
class ServidorComunicadores : public QObject {
    Q_OBJECT
public:
    ServidorComunicadores(Configuracion& cfg, RegistroLog& log, Reloj& reloj, QObject* parent = nullptr);
    ~ServidorComunicadores() override;

    void IniciaServidor();
    void DetieneServidor();
    void TimServerTimer();
    void ActualizaContadorConexiones(int Ajuste);
    int SiguienteContador();
    void CierraEscucha(); // the listening socket only, as at shutdown

    // Listening address and port as shown in the window; used at the next start, never saved.
    QString Direccion;
    QString Puerto;
    bool escucha = false;
    int contador = 0;
    QTimer TimServer;
    Escucha WSocketServer1;

    Configuracion& cfg;
    RegistroLog& log;
    Reloj& reloj;
    ColaEventos* Cola = nullptr;

    // Filled in by the registry and the identity map when they are present.
    std::function<void(const QString& Proto, const QString& Serie, const QString& Cuenta, const QString& IP,
                       int Puerto, qint32 SocketID)>
        RegistraCliente;
    std::function<void(TClientConnection&)> CierraConexionesReemplazadas;
    std::function<void(TClientConnection&)> QuitaIdentidad;
    std::function<void(qint32 SocketID)> DesactivaCliente;

    static QString GetIp(RegistroLog& log);
    static QString GetHostName1(RegistroLog& log);

signals:
    void estadoServidor(bool escuchando); // server lamp and the Start/Stop buttons
    void contadorConexiones(const QString& texto);
    void actividad();

private:
    void WSocketServer1ClientConnect(TClientConnection& c);
    void WSocketServer1ClientDisconnect(TClientConnection& c);
    void WSocketServer1Error(const QString& error);
    void LedEstadoServer();
};
