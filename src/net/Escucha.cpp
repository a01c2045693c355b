/*
 * Listens on a TCP address and owns the connections it accepts. Inicia resolves and binds the
 * address and starts listening; each new peer reaches alConectar. There Fabrica creates the
 * object, Acepta takes the socket, and the descriptor reserve, the total cap and the per-address
 * cap are checked in that order. A rejected or failed connection is closed with descriptor -2,
 * which spares it the disconnect event. Retira, called from each connection's close callback,
 * undoes the counts and erases the object.
 */
#include "net/Escucha.h"

#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstring>

#include <uv.h>

#include "net/BucleUv.h"

QString TextoErrorUv(int codigo) {
    // libuv's own message for the code, decoded as local 8-bit text.
    return QString::fromLocal8Bit(uv_strerror(codigo));
}

namespace {
// Failures of one accept (a storm that exhausts descriptors, a peer gone before accept) are not
// failures of the listening socket.
bool EsFallaDeAceptar(int e) {
    // These codes go to AlFallarAceptar and leave the listener working. Any other code goes to
    // AlError.
    switch (e) {
    case UV_EMFILE: case UV_ENFILE: case UV_ENOBUFS: case UV_ENOMEM: case UV_ECONNABORTED:
    case UV_ECONNRESET: case UV_EAGAIN: case UV_EINTR: case UV_EPERM: case UV_EPROTO:
    case UV_ETIMEDOUT: case UV_EHOSTUNREACH: case UV_ENETDOWN: case UV_ENETUNREACH: case UV_ENONET:
        return true;
    default:
        return false;
    }
}

void liberaServidor(uv_handle_t* h) {
    // The listening handle is freed only from its close callback, when libuv no longer uses it.
    delete reinterpret_cast<uv_tcp_t*>(h);
}

// Handlers catch their own errors; whatever is left must not unwind through libuv.
template <typename F, typename... A>
void Llama(const F& f, A&&... a) {
    // An empty handler is skipped, so callers need not test each std::function.
    if (!f)
        return;
    try {
        f(std::forward<A>(a)...);
    } catch (...) {
    }
}
}

QString ResuelveDireccion(const QString& texto, int puerto, sockaddr_storage& dir) {
    dir = {};
    const QByteArray d = texto.trimmed().toLatin1();
    if (uv_ip4_addr(d.constData(), puerto, reinterpret_cast<sockaddr_in*>(&dir)) == 0 ||
        uv_ip6_addr(d.constData(), puerto, reinterpret_cast<sockaddr_in6*>(&dir)) == 0)
        return {};
    addrinfo pista{};
    pista.ai_family = AF_UNSPEC;
    pista.ai_socktype = SOCK_STREAM;
    addrinfo* lista = nullptr;
    // Empty text fails with EAI_NONAME without a lookup, so it never binds an unspecified address.
    const int r = d.isEmpty() ? EAI_NONAME : getaddrinfo(d.constData(), nullptr, &pista, &lista);
    if (r != 0)
        return QString::fromLocal8Bit(gai_strerror(r));
    const addrinfo* elegida = lista;
    // The first IPv4 result is preferred; with none, the first result of any family is used.
    for (const addrinfo* a = lista; a; a = a->ai_next)
        if (a->ai_family == AF_INET) {
            elegida = a;
            break;
        }
    std::memcpy(&dir, elegida->ai_addr, elegida->ai_addrlen);
    // getaddrinfo was given no service, so the port is written here, in network order.
    if (dir.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&dir)->sin6_port = htons(quint16(puerto));
    else
        reinterpret_cast<sockaddr_in*>(&dir)->sin_port = htons(quint16(puerto));
    freeaddrinfo(lista);
    return {};
}

struct Escucha::Uv {
    static void alConectar(uv_stream_t* s, int status);
};

Escucha::Escucha() = default;

Escucha::~Escucha() {
    // Set first, so the close callbacks below raise no disconnect events.
    destruyendo = true;
    Cierra();
    for (auto& c : conexiones)
        if (c->estado != Conexion::Estado::Cerrando)
            c->CierraManija();
    // Handles must be closed before their memory goes.
    while (!conexiones.empty())
        uv_run(BucleUv::global().loop(), UV_RUN_NOWAIT);
}

QString Escucha::Inicia(const QString& direccion, const QString& puerto, int backlog) {
    // Any earlier listening socket is closed, so calling this again moves the listener.
    Cierra();
    bool ok = false;
    const int p = puerto.trimmed().toInt(&ok);
    // 0 is accepted: the system then chooses the port, and PuertoLocal reports it.
    if (!ok || p < 0 || p > 65535)
        return QStringLiteral("puerto no válido (%1)").arg(puerto);
    sockaddr_storage dir{};
    const QString fallo = ResuelveDireccion(direccion, p, dir);
    if (!fallo.isEmpty())
        return QStringLiteral("dirección no válida (%1): %2").arg(direccion, fallo);

    auto* s = new uv_tcp_t;
    uv_tcp_init(BucleUv::global().loop(), s);
    s->data = this;
    int r = uv_tcp_bind(s, reinterpret_cast<const sockaddr*>(&dir), 0);
    if (r == 0) {
        uv_os_fd_t fd;
        if (uv_fileno(reinterpret_cast<uv_handle_t*>(s), &fd) == 0) {
            const int si = 1;
            setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &si, sizeof si);
        }
        r = uv_listen(reinterpret_cast<uv_stream_t*>(s), backlog, Uv::alConectar);
    }
    if (r != 0) {
        // A handle that failed still needs uv_close; liberaServidor frees it, and Programa lets
        // that callback run.
        uv_close(reinterpret_cast<uv_handle_t*>(s), liberaServidor);
        BucleUv::global().Programa();
        return TextoErrorUv(r);
    }
    // servidor is set only on success, so Cierra and PuertoLocal see no handle after a failure.
    servidor = s;
    BucleUv::global().Programa();
    return {};
}

void Escucha::Cierra() {
    if (!servidor)
        return;
    uv_tcp_t* s = servidor;
    // Cleared before the close, so a second Cierra does nothing.
    servidor = nullptr;
    uv_close(reinterpret_cast<uv_handle_t*>(s), liberaServidor);
    BucleUv::global().Programa();
}

int Escucha::PuertoLocal() const {
    if (!servidor)
        return 0;
    sockaddr_storage dir{};
    int largo = sizeof dir;
    if (uv_tcp_getsockname(servidor, reinterpret_cast<sockaddr*>(&dir), &largo) != 0)
        return 0;
    return ntohs(reinterpret_cast<sockaddr_in*>(&dir)->sin_port);
}

void Escucha::Uv::alConectar(uv_stream_t* s, int status) {
    auto* e = static_cast<Escucha*>(s->data);
    if (status < 0) {
        if (EsFallaDeAceptar(status))
            Llama(e->AlFallarAceptar, TextoErrorUv(status));
        else
            Llama(e->AlError, TextoErrorUv(status));
        return;
    }
    // The entry is added before the accept, so even a failed accept ends in Retira, which erases
    // it. posicion lets Retira erase it without a search.
    e->conexiones.emplace_back(e->Fabrica());
    Conexion* nueva = e->conexiones.back().get();
    nueva->posicion = std::prev(e->conexiones.end());
    nueva->escucha = e;
    if (const int r = nueva->Acepta(reinterpret_cast<uv_tcp_t*>(s)); r != 0) {
        // The object is freed from its close callback, without a connect or disconnect event.
        nueva->descriptor = -2;
        nueva->CierraManija();
        Llama(e->AlFallarAceptar, TextoErrorUv(r));
        return;
    }
    // The kernel hands out the lowest free descriptor, so a number inside the reserve means the
    // table is full up to it.
    rlimit limite{};
    // For example, with a limit of 1024 and a reserve of 32, descriptor 992 gives 1024 ≥ 1024, so
    // the connection is rejected while 32 descriptors are still free.
    if (e->ReservaDescriptores > 0 && getrlimit(RLIMIT_NOFILE, &limite) == 0 && limite.rlim_cur != RLIM_INFINITY &&
        rlim_t(nueva->descriptor) + rlim_t(e->ReservaDescriptores) >= limite.rlim_cur) {
        Llama(e->AlRechazarPorLimite, *nueva, int(limite.rlim_cur));
        e->Rechaza(nueva);
        return;
    }
    // aceptadas counts only connections that passed every check, so rejected ones still closing do
    // not use the cap.
    if (e->MaxConexiones > 0 && e->aceptadas >= e->MaxConexiones) {
        Llama(e->AlRechazarPorTope, *nueva, QStringLiteral("tope de %1 conexiones").arg(e->MaxConexiones));
        e->Rechaza(nueva);
        return;
    }
    // value gives 0 for an address not seen yet, so its first connection always passes this cap.
    if (e->MaxPorDireccion > 0 && e->porDireccion.value(nueva->direccion) >= e->MaxPorDireccion) {
        Llama(e->AlRechazarPorTope, *nueva, QStringLiteral("tope de %1 conexiones por dirección").arg(e->MaxPorDireccion));
        e->Rechaza(nueva);
        return;
    }
    ++e->aceptadas;
    ++e->porDireccion[nueva->direccion];
    // contada tells Retira to undo these two counts. Rejected connections never set it.
    nueva->contada = true;
    // Reading starts before AlConectar, but no data can arrive until this callback returns, since
    // the loop runs on one thread.
    nueva->EmpiezaLectura();
    Llama(e->AlConectar, *nueva);
}

void Escucha::Rechaza(Conexion* c) {
    // Marked like a failed accept, so a rejected connection gets its rejection event and no
    // disconnect event.
    c->descriptor = -2;
    c->CierraManija();
}

void Escucha::Retira(Conexion* c) {
    // A connection that failed its accept never had a connect event, so it gets no disconnect either.
    if (!destruyendo && c->descriptor != -2)
        Llama(AlDesconectar, *c);
    if (c->contada) {
        --aceptadas;
        const auto it = porDireccion.find(c->direccion);
        // An address's entry goes away when its count reaches zero, so the hash holds only
        // addresses with open connections.
        if (it != porDireccion.end() && --it.value() <= 0)
            porDireccion.erase(it);
    }
    // Erasing the unique_ptr destroys the connection. This must be the last use of c.
    conexiones.erase(c->posicion);
}
