#pragma once
#include <QByteArray>
#include <QString>
#include <list>
#include <memory>

class Escucha;
struct uv_tcp_s;

// One accepted TCP connection. Owned by its listener, destroyed after its disconnect event.
class Conexion {
public:
    // Most bytes that may wait to be sent, unless the listener sets its own: a peer that does not
    // read is closed beyond it.
    static constexpr qsizetype MAX_POR_ENVIAR = 64 * 1024;

    Conexion();
    virtual ~Conexion();
    Conexion(const Conexion&) = delete;
    Conexion& operator=(const Conexion&) = delete;

    const QString& DireccionPar() const { return direccion; }
    int PuertoPar() const { return puerto; }
    int Descriptor() const { return descriptor; }
    bool Conectada() const { return estado == Estado::Abierta; }
    bool Cerrada() const { return estado == Estado::Cerrando; }

    // Sends at once what the socket takes and queues the rest; false when the socket is gone or
    // when the queue would pass the listener's cap, in which case the connection is aborted.
    bool Envia(QByteArrayView datos);
    // Why the last Envia that returned false failed.
    const QString& ErrorEnvio() const { return errorEnvio; }
    // Graceful close once queued data is out; it completes after the current handler returns.
    void CierraDiferido();
    void CierraYa();
    void Aborta(); // reset, no graceful close

protected:
    virtual void AlRecibir(QByteArrayView datos) = 0;

private:
    friend class Escucha;
    struct Uv; // libuv's callbacks, in Conexion.cpp
    enum class Estado { Abierta, Apagando, Cerrando };

    // For the listener: takes the connection waiting on `servidor` and learns its descriptor and
    // peer. A libuv error code, 0 on success.
    int Acepta(uv_tcp_s* servidor);
    void EmpiezaLectura();
    // Closes the handle; the listener frees the object from the close callback.
    void CierraManija();
    void Cierra();
    void Reanuda();

    std::unique_ptr<uv_tcp_s> manija;
    Escucha* escucha = nullptr;
    std::list<std::unique_ptr<Conexion>>::iterator posicion;
    QString direccion;
    QString errorEnvio;
    int puerto = 0;
    int descriptor = -1;
    Estado estado = Estado::Abierta;
    bool pausada = false; // reading stopped until the loop's next turn
    bool contada = false; // counted in its listener's caps
};
