#pragma once
#include <QHash>
#include <QString>
#include <sys/socket.h>

#include <functional>
#include <list>
#include <memory>

#include "net/Conexion.h"

// A listening TCP socket and the connections it accepted, all on the one thread.
class Escucha {
public:
    Escucha();
    ~Escucha();
    Escucha(const Escucha&) = delete;
    Escucha& operator=(const Escucha&) = delete;

    // Listens with keep-alive on (inherited by accepted sockets). Returns an error text, empty on success.
    QString Inicia(const QString& direccion, const QString& puerto, int backlog);
    void Cierra(); // the listening socket only; accepted connections stay
    bool Escuchando() const { return servidor != nullptr; }
    int PuertoLocal() const;

    const std::list<std::unique_ptr<Conexion>>& Conexiones() const { return conexiones; }
    int Cuenta() const { return int(conexiones.size()); }

    std::function<Conexion*()> Fabrica;                  // creates the per-connection object
    std::function<void(Conexion&)> AlConectar;
    std::function<void(Conexion&)> AlDesconectar;        // the object is destroyed right after
    std::function<void(const QString&)> AlFallarAceptar; // one accept failed; the listener goes on
    std::function<void(const QString&)> AlError;         // the listening socket itself failed
    // A connection passed its cap of unsent bytes; it is aborted right after, then disconnected.
    std::function<void(Conexion&, qsizetype pendientes)> AlDesbordar;
    // Descriptors kept free for everything but this listener's connections: an accepted socket
    // above the limit less this reserve is closed at once, after this call (no connect event).
    int ReservaDescriptores = 0;
    std::function<void(Conexion&, int limite)> AlRechazarPorLimite;
    // Caps on connections held at once, in total and per peer address (0: none). A connection
    // past either is closed at once, after this call (no connect event).
    int MaxConexiones = 0;
    int MaxPorDireccion = 0;
    std::function<void(Conexion&, const QString& motivo)> AlRechazarPorTope;
    // Unsent bytes a connection may hold before it is aborted.
    qsizetype MaxPorEnviar = Conexion::MAX_POR_ENVIAR;
    int ConexionesDe(const QString& direccion) const { return porDireccion.value(direccion); }

private:
    friend class Conexion;
    struct Uv; // libuv's callbacks, in Escucha.cpp
    void Retira(Conexion* c);

    uv_tcp_s* servidor = nullptr;
    void Rechaza(Conexion* c);
    std::list<std::unique_ptr<Conexion>> conexiones;
    QHash<QString, int> porDireccion; // accepted connections of each peer address, while held
    int aceptadas = 0;                // connections that had their connect event and are held
    bool destruyendo = false;
};

// A numeric address, or else a host name resolved by the system (its first IPv4 address if it
// has one), with the port. Empty on success, otherwise the reason.
QString ResuelveDireccion(const QString& texto, int puerto, sockaddr_storage& dir);

// Text of a libuv error code.
QString TextoErrorUv(int codigo);
